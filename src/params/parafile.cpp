#include "params/parafile.h"

#include <array>
#include <cstdint>

#include "link/com232.h"
#include "params/inifile.h"
#include "params/panelmap.h"
#include "platform/ui.h"

std::string file_name;

namespace {

constexpr int kOldFileNumbers = 30;
constexpr int kHalfWords = 15;

bool HardwareTakesFiles() { return HWTYPE == 1 || HWTYPE == 3; }

} // namespace

int SendParaToFileI(const ParameterSet* set, const std::string& path)
{
    if (!set)
        return INI_ERR_NULL_STORE;
    IniHandle ini = Ini_New(0);
    if (!ini)
        return INI_ERR_NO_MEMORY;
    for (const ParaField& f : kParaFields)
        Ini_PutInt(ini.get(), f.section, f.key,
                   f.u16 ? static_cast<int32_t>(set->*f.u16) : set->*f.i32);
    const int result = Ini_WriteToFile(ini.get(), path);
    Ini_Dispose(ini);
    return result;
}

int ReadParaFromFileI(ParameterSet* set, const std::string& path)
{
    if (!set)
        return INI_ERR_NULL_STORE;
    IniHandle ini = Ini_New(0);
    if (!ini)
        return INI_ERR_NO_MEMORY;
    // An unreadable file holds no items; its error tells the caller why nothing was read.
    const int read = Ini_ReadFromFile(ini.get(), path);
    int taken = 0;
    if (HardwareTakesFiles()) {
        for (const ParaField& f : kParaFields) {
            int32_t v = 0;
            if (Ini_GetInt(ini.get(), f.section, f.key, v) <= 0)
                continue;
            if (f.u16)
                set->*f.u16 = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
            else
                set->*f.i32 = v;
            ++taken;
        }
    }
    Ini_Dispose(ini);
    if (read < 0)
        return read;
    return HardwareTakesFiles() ? taken : PARAFILE_ERR_NO_SENSOR;
}

int SendParaToFile()
{
    GetPanelValues();
    std::array<uint32_t, kOldFileNumbers> numbers{};
    for (int half = 0; half < 2; ++half) {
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
    file_name = path;
    std::array<uint32_t, kOldFileNumbers> numbers{};
    const int count = FileToArray(file_name, numbers);
    if (count < 0)
        return count;
    // A short file would fill the missing words with zeros: refuse it whole.
    if (count < kOldFileNumbers)
        return PARAFILE_ERR_TOO_FEW;
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < kHalfWords; ++i)
            pp[static_cast<std::size_t>(i)] =
                static_cast<uint16_t>(numbers[static_cast<std::size_t>(half * kHalfWords + i)] & 0xFFFFu);
        CopyPPtoVars(half);
    }
    return 1;
}
