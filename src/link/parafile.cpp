/*
 * Moves a parameter set between memory and key-value text by walking kParaFields in both
 * directions. The writers fill an IniStore through PutSet and format or save it. ReadParaFile and
 * ReadParaFileText differ only in how they fill the store; TakeFields then checks, takes and
 * repairs the values for both. ReadParaFromFileI bypasses TakeFields and masks values instead of
 * refusing them. Reading for a sensor relies on the identification globals (HWTYPE, ccdvirtpixel,
 * pixB, pixE), so identification has to come first.
 */
#include "link/parafile.h"

#include <array>
#include <cstdint>

#include "link/com232.h"
#include "params/inifile.h"

std::string file_name;

// Gates reading only: a set can be written or formatted with no sensor identified.
bool SensorTakesParameterSets() { return HWTYPE == 1 || HWTYPE == 3; }


namespace {

void PutSet(IniStore& ini, const ParameterSet& set)
{
    for (const ParaField& f : kParaFields)
        Ini_PutInt(&ini, f.section, f.key, static_cast<int32_t>(ParaValue(set, f)));
}

std::string At(const std::string& name, int line) { return name + ", line " + std::to_string(line); }

bool IsParaSection(std::string_view name) { return Ini_SameName(name, "PARA0") || Ini_SameName(name, "PARA1"); }

// Section and key must match as a pair, so a key under the other half's section is unknown unless
// that half has it too.
bool IsKnownKey(std::string_view section, std::string_view tag)
{
    for (const ParaField& f : kParaFields)
        if (Ini_SameName(section, f.section) && Ini_SameName(tag, f.key))
            return true;
    return false;
}

// What the file holds that is not a field of the set: said, not taken.
void NoteUnknown(const IniStore& ini, const std::string& name, ParaFileRead& r)
{
    for (const IniSection& s : ini.sections) {
        if (!IsParaSection(s.name)) {
            const int line = s.items.empty() ? 0 : s.items.front().line;
            r.warnings.push_back(name + ": section [" + s.name + "] is not PARA0 or PARA1" +
                                 (line ? " (items from line " + std::to_string(line) + " not read)" : ""));
            continue;
        }
        for (const IniItem& it : s.items)
            if (!IsKnownKey(s.name, it.tag))
                r.warnings.push_back(At(name, it.line) + ": unknown key " + it.tag + " in [" + s.name + "], not read");
    }
}

// Works in two stages, collecting into a copy and committing at the end, so every refusal leaves
// the caller's set as it was.
ParaFileRead TakeFields(ParameterSet* set, const IniStore& ini, const std::string& name, bool forSensor)
{
    ParaFileRead r;
    if (forSensor && !SensorTakesParameterSets()) {
        r.result = PARAFILE_ERR_NO_SENSOR;
        r.refusal = name + ": no sensor that takes parameter files is identified";
        return r;
    }
    NoteUnknown(ini, name, r);
    // Starting from the caller's values lets fields that are absent or blank in the file keep what
    // they held.
    ParameterSet taken = *set;
    int count = 0;
    for (size_t i = 0; i < kParaFields.size(); ++i) {
        const ParaField& f = kParaFields[i];
        const IniItem* it = Ini_FindItem(&ini, f.section, f.key);
        if (!it)
            continue;
        long long v = 0;
        const ValueCheck check = ParseFieldValue(f, it->value, v);
        // Fields are checked in table order, so with several bad values the refusal names the
        // first in kParaFields, not the first in the file.
        if (check == ValueCheck::NotANumber || check == ValueCheck::OutOfType) {
            // A value is never wrapped into its field: the file is refused whole.
            r = ParaFileRead{};
            // The fresh result has dropped the warnings and texts gathered so far; a refused file
            // carries only its code and refusal.
            r.result = PARAFILE_ERR_BAD_VALUE;
            r.refusal = At(name, it->line) + ": " + f.key + " = " + it->value +
                        (check == ValueCheck::OutOfType ? std::string(": outside ") + FieldTypeRange(f)
                                                        : std::string(": not a whole number of 32 bits")) +
                        "; nothing taken from the file";
            return r;
        }
        if (check == ValueCheck::Blank) {
            r.warnings.push_back(At(name, it->line) + ": " + f.key + " has no value, not read");
            continue;
        }
        SetParaValue(taken, f, v);
        // Kept as typed, before any repair; the index is the field's place in kParaFields, and
        // fields not taken stay empty.
        r.asWritten[i] = it->value;
        ++count;
    }
    // Blank values are not counted, so a file whose known keys are all blank is refused here too.
    if (count == 0) {
        r = ParaFileRead{};
        r.result = PARAFILE_ERR_NO_KEYS;
        r.refusal = name + ": no key of the parameter set in it (sections PARA0 and PARA1, keys such as Power)";
        return r;
    }
    // For a sensor, what it cannot hold is brought into its range as the panels would.
    if (forSensor)
        r.repairs = RepairForSensor(taken, SensorRange{ccdvirtpixel, pixB, pixE});
    *set = taken;
    // Counts fields taken from the file; a repair does not change the number.
    r.result = count;
    return r;
}

} // namespace

std::string ParaFileText(const ParameterSet& set)
{
    IniStore ini;
    PutSet(ini, set);
    return IniFormat(ini);
}

ParaFileRead ReadParaFile(ParameterSet* set, const std::string& path, bool forSensor)
{
    ParaFileRead r;
    IniHandle ini = Ini_New(0);
    if (!set || !ini) {
        // These two failures carry a code but no refusal text.
        r.result = set ? INI_ERR_NO_MEMORY : INI_ERR_NULL_STORE;
        return r;
    }
    std::string refusal;
    if (const int read = Ini_ReadFromFile(ini.get(), path, &refusal); read < 0) {
        // What is no file is named as what it is; other failures in the store's words.
        r.result = read == INI_ERR_NOT_REGULAR ? PARAFILE_ERR_NOT_A_FILE : read;
        r.refusal = read == INI_ERR_NOT_REGULAR ? refusal : path + ": " + Ini_ErrorText(read);
        return r;
    }
    return TakeFields(set, *ini, path, forSensor);
}

ParaFileRead ReadParaFileText(ParameterSet* set, std::string_view text, const std::string& name, bool forSensor)
{
    ParaFileRead r;
    if (!set) {
        r.result = INI_ERR_NULL_STORE;
        return r;
    }
    // Checked before parsing; a text of exactly kIniMaxFileSize still passes.
    if (text.size() > kIniMaxFileSize) {
        r.result = INI_ERR_TOO_BIG;
        r.refusal = name + ": " + Ini_ErrorText(INI_ERR_TOO_BIG);
        return r;
    }
    IniStore ini;
    IniParse(ini, text);
    return TakeFields(set, ini, name, forSensor);
}

int SendParaToFileI(const ParameterSet* set, const std::string& path, std::string* refusal)
{
    if (!set)
        return INI_ERR_NULL_STORE;
    IniHandle ini = Ini_New(0);
    if (!ini)
        return INI_ERR_NO_MEMORY;
    PutSet(*ini, *set);
    const int result = Ini_WriteToFile(ini.get(), path, refusal);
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
    if (SensorTakesParameterSets()) {
        for (const ParaField& f : kParaFields) {
            int32_t v = 0;
            if (Ini_GetInt(ini.get(), f.section, f.key, v) <= 0)
                continue;
            // Keeps the low 16 bits: 70000 becomes 4464 and -1 becomes 65535, where ReadParaFile
            // would refuse both.
            if (f.u16)
                set->*f.u16 = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
            else
                set->*f.i32 = v;
            ++taken;
        }
    }
    Ini_Dispose(ini);
    // The read error is reported ahead of a missing sensor, so a bad path shows as such even
    // before identification.
    if (read < 0)
        return read == INI_ERR_NOT_REGULAR ? PARAFILE_ERR_NOT_A_FILE : read;
    return SensorTakesParameterSets() ? taken : PARAFILE_ERR_NO_SENSOR;
}
