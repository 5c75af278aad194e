// The X-FLASH file loader, through its file dialog answered with the input as the file.
// A refused file leaves the table as it was; an accepted one holds the file's first numbers,
// moved by the table's zero, in as many words as the model's table has.
#include <algorithm>
#include <array>
#include <cstdint>

#include "commands/gui.h"
#include "fuzz_support.h"
#include "link/com232.h"
#include "link/ops.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    LoadProgramPanels();
    hwtype = (data[0] & 1) ? 400 : 80; // half or whole table
    const std::string path = WriteScratch("XF-LINEAR.DAT", data + 1, size - 1);
    for (size_t i = 0; i < linArray.size(); ++i)
        linArray[i] = static_cast<uint16_t>(i * 7919u);
    const auto before = linArray;
    QueuePopupAnswer(1, path);
    const int rc = ReadLinDataFromFile();
    TakePopupCalls();
    if (rc != 0) {
        FUZZ_CHECK(rc < 0 && linArray == before);
        return 0;
    }
    const auto n = static_cast<size_t>(LinTableSize());
    std::array<uint32_t, 2048> numbers{};
    FUZZ_CHECK(FileToArray(path, std::span(numbers).first(n)) == static_cast<int>(n));
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(linArray[i] == static_cast<uint16_t>(numbers[i] + 32767u));
    FUZZ_CHECK(std::equal(linArray.begin() + static_cast<std::ptrdiff_t>(n), linArray.end(),
                          before.begin() + static_cast<std::ptrdiff_t>(n)));
    return 0;
}
