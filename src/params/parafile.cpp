/*
 * Saves a parameter set to a text file and loads one back, both by walking kParaFields over a
 * temporary key-value store. Saving works with any HWTYPE, while loading changes the set only for
 * the types HardwareTakesFiles accepts. Loaded values are not range-checked here.
 */
#include "params/parafile.h"

#include <array>
#include <cstdint>

#include "link/com232.h"
#include "params/inifile.h"

std::string file_name;

namespace {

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
            // Only the low 16 bits are kept, so 65546 in the file becomes 10. A missing, blank or
            // invalid item was skipped above and leaves its field as it was.
            if (f.u16)
                set->*f.u16 = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
            else
                set->*f.i32 = v;
            ++taken;
        }
    }
    Ini_Dispose(ini);
    // A file error takes precedence over PARAFILE_ERR_NO_SENSOR.
    if (read < 0)
        return read;
    return HardwareTakesFiles() ? taken : PARAFILE_ERR_NO_SENSOR;
}
