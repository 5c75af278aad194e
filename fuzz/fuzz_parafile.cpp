// Both parameter-file readers, through the program's own read and write operations.
// Key-value file: with no sensor identified nothing changes; otherwise what was read survives
// a write and a re-read into a different set, and the fields the file does not name keep
// their values. Older file: a refused file changes nothing; an accepted one survives a
// write and a re-read. The first byte picks the reader and the starting set.
#include "link/parafile.h"

#include <array>
#include <cstdint>

#include "fuzz_support.h"
#include "link/com232.h"
#include "params/inifile.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace {

// A set unlike the defaults in every field, so a field the reader skips stays visible.
ParameterSet Marked()
{
    ParameterSet set{};
    SetParameterDefaults(set);
    for (const ParaField& f : kParaFields) {
        if (f.u16)
            set.*f.u16 = static_cast<uint16_t>(0xA5A5 ^ (set.*f.u16));
        else
            set.*f.i32 = ~(set.*f.i32);
    }
    return set;
}

void KeyValueFile(const uint8_t* data, size_t size, uint8_t mode)
{
    const std::string path = WriteScratch("para.ini", data, size);
    static constexpr uint16_t kClasses[] = {0, 1, 2, 3};
    HWTYPE = kClasses[mode & 3];
    ParameterSet set{};
    SetParameterDefaults(set);
    const ParameterSet before = set;
    ReadParaFromFileI(&set, path);
    if (HWTYPE != 1 && HWTYPE != 3) {
        FUZZ_CHECK(SameSet(set, before));
        return;
    }
    const std::string again = ScratchPath("para-again.ini");
    FUZZ_CHECK(SendParaToFileI(&set, again) >= 0);
    ParameterSet reread = Marked();
    ReadParaFromFileI(&reread, again);
    FUZZ_CHECK(SameSet(set, reread));
    // Fields the file does not name (or names with no valid integer) keep their values.
    IniHandle ini = Ini_New(0);
    IniParse(*ini, std::string_view(reinterpret_cast<const char*>(data), size));
    ParameterSet marked = Marked();
    const ParameterSet markedBefore = marked;
    ReadParaFromFileI(&marked, path);
    for (const ParaField& f : kParaFields) {
        int32_t v = 0;
        if (Ini_GetInt(ini.get(), f.section, f.key, v) == 1)
            FUZZ_CHECK(f.u16 ? marked.*f.u16 == static_cast<uint16_t>(v) : marked.*f.i32 == v);
        else
            FUZZ_CHECK(f.u16 ? marked.*f.u16 == markedBefore.*f.u16 : marked.*f.i32 == markedBefore.*f.i32);
    }
}

void OlderFile(const uint8_t* data, size_t size)
{
    LoadProgramPanels();
    const std::string path = WriteScratch("para.cfg", data, size);
    parameter = Marked();
    const ParameterSet before = parameter;
    QueuePopupAnswer(1, path);
    const int rc = ReadParaFromFile();
    TakePopupCalls();
    if (rc <= 0) {
        FUZZ_CHECK(SameSet(parameter, before));
        return;
    }
    // Written as SendParaToFile writes it (without collecting the panels) and read again.
    std::array<uint32_t, 30> numbers{};
    for (int half = 0; half < 2; ++half) {
        CopyVarsToPP(half);
        for (int i = 0; i < 15; ++i)
            numbers[static_cast<size_t>(half * 15 + i)] = pp[static_cast<size_t>(i)];
    }
    const std::string again = ScratchPath("para-again.cfg");
    FUZZ_CHECK(ArrayToFile(again, numbers) == 0);
    const ParameterSet read = parameter;
    SetParameterDefaults(parameter);
    QueuePopupAnswer(1, again);
    FUZZ_CHECK(ReadParaFromFile() > 0);
    TakePopupCalls();
    FUZZ_CHECK(SameSet(parameter, read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 0x80)
        OlderFile(data + 1, size - 1);
    else
        KeyValueFile(data + 1, size - 1, data[0]);
    return 0;
}
