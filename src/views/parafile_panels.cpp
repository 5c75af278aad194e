// The older parameter file from and to the panels: file dialog, panel collection.
#include <array>
#include <cstdint>

#include "link/com232.h"
#include "link/parafile.h"
#include "platform/ui.h"
#include "views/panelmap.h"

namespace {

constexpr int kOldFileNumbers = 30;
constexpr int kHalfWords = 15;

} // namespace

int SendParaToFile()
{
    GetPanelValues();
    std::array<uint32_t, kOldFileNumbers> numbers{};
    for (int half = 0; half < 2; ++half) {
        // pp holds one half at a time, so its 15 words are copied out before the next pass fills
        // it again; word 0 of half 1 lands at number 15.
        CopyVarsToPP(half);
        for (int i = 0; i < kHalfWords; ++i)
            numbers[static_cast<std::size_t>(half * kHalfWords + i)] = pp[static_cast<std::size_t>(i)];
    }
    return ArrayToFile(file_name, numbers);
}

int ReadParaFromFile()
{
    std::string path;
    const int chosen = FileSelectPopup("", "KVEMpara.cfg", "*.cfg", "K-VEM-QA-Series-Parameter-File",
                                       FileButton::Load, false, true, true, true, path);
    if (chosen <= 0)
        return chosen;
    // file_name changes only after a file was chosen, so a cancelled dialog keeps the earlier
    // name. A chosen file that is then refused still leaves its name here.
    file_name = path;
    std::array<uint32_t, kOldFileNumbers> numbers{};
    const int count = FileToArray(file_name, numbers);
    if (count < 0)
        return count;
    // A short file would fill the missing words with zeros: refuse it whole.
    if (count < kOldFileNumbers)
        return PARAFILE_ERR_TOO_FEW;
    for (int half = 0; half < 2; ++half) {
        // Only the low 16 bits of a number go into pp: 65535 arrives whole, 65536 would arrive as
        // 0.
        for (int i = 0; i < kHalfWords; ++i)
            pp[static_cast<std::size_t>(i)] =
                static_cast<uint16_t>(numbers[static_cast<std::size_t>(half * kHalfWords + i)] & 0xFFFFu);
        CopyPPtoVars(half);
    }
    return 1;
}
