// The panel resource file: the input is the file, the first byte picks the panel (resource
// 0 to 7). Loading either fails with a negative result or gives a panel whose every control
// holds the value it shows (set back, read again, unchanged); loading is repeatable, and the
// program's own panels keep working beside it.
#include <cstdint>
#include <string>

#include "app/main.h"
#include "fuzz_support.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"

namespace {

constexpr int kMaxControlId = 64;

void CheckValues(int panel)
{
    for (int id = 1; id <= kMaxControlId; ++id) {
        double v = 0;
        if (GetCtrlVal(panel, id, v) < 0)
            continue;
        if (SetCtrlVal(panel, id, v) < 0)
            continue; // controls without a settable number
        double again = 0;
        FUZZ_CHECK(GetCtrlVal(panel, id, again) >= 0 && again == v);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    LoadProgramPanels();
    const int resource = data[0] & 7;
    const std::string path = WriteScratch("panels.uir", data + 1, size - 1);
    const int first = LoadPanel(0, path, resource);
    if (first > 0) {
        CheckValues(first);
        DiscardPanel(first);
    }
    const int second = LoadPanel(0, path, resource);
    FUZZ_CHECK((first > 0) == (second > 0));
    if (second > 0)
        DiscardPanel(second);
    else
        FUZZ_CHECK(second == first);
    // The program's main panel is untouched.
    SetCtrlVal(pPA, PANEL_STATUS, "status");
    std::string s;
    FUZZ_CHECK(GetCtrlVal(pPA, PANEL_STATUS, s) >= 0 && s == "status");
    DrainEvents();
    return 0;
}
