// The key-value dialect, both ways.
// Reading: every integer item found in arbitrary text is put back (or its names are refused
// as a line the file cannot carry) and survives a write and a re-read.
// Writing: a put whose section and tag come from the input is either refused (and changes
// nothing) or found with its value after the store is written and read again, next to every
// other item the store held.
#include "params/inifile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

struct Found {
    std::string section, tag;
    int32_t value;
};

// Every (section, tag) the lookups resolve to an integer, as the lookups see them.
std::vector<Found> Integers(const IniStore& store)
{
    std::vector<Found> out;
    for (const IniSection& s : store.sections)
        for (const IniItem& it : s.items) {
            int32_t v = 0;
            if (Ini_GetInt(&store, s.name, it.tag, v) == 1)
                out.push_back({s.name, it.tag, v});
        }
    return out;
}

IniHandle Reread(const IniStore& store)
{
    IniHandle back = Ini_New(0);
    IniParse(*back, IniFormat(store));
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kIniMaxFileSize)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniHandle in = Ini_New(static_cast<int>(size & 1));
    IniParse(*in, text);

    IniHandle out = Ini_New(0);
    for (const Found& f : Integers(*in)) {
        const int rc = Ini_PutInt(out.get(), f.section, f.tag, f.value);
        FUZZ_CHECK(rc == 0 || rc == INI_ERR_BAD_NAME);
    }
    IniHandle back = Reread(*out);
    for (const Found& f : Integers(*out)) {
        int32_t got = 0;
        FUZZ_CHECK(Ini_GetInt(back.get(), f.section, f.tag, got) == 1 && got == f.value);
    }

    // A put of names cut from the input: section = first data[0] bytes after the two length
    // bytes, tag = the next data[1] bytes, value = the first four bytes.
    if (size < 6)
        return 0;
    const std::string_view rest = text.substr(2);
    const std::string_view section = rest.substr(0, data[0]);
    const std::string_view tag = rest.substr(section.size(), data[1]);
    const auto value = static_cast<int32_t>(uint32_t{data[2]} << 24 | uint32_t{data[3]} << 16 |
                                            uint32_t{data[4]} << 8 | data[5]);
    const std::vector<Found> before = Integers(*out);
    const std::string textBefore = IniFormat(*out);
    const int rc = Ini_PutInt(out.get(), section, tag, value);
    if (rc < 0) {
        FUZZ_CHECK(rc == INI_ERR_BAD_NAME && IniFormat(*out) == textBefore);
        return 0;
    }
    back = Reread(*out);
    int32_t got = 0;
    FUZZ_CHECK(Ini_GetInt(back.get(), section, tag, got) == 1 && got == value);
    for (const Found& f : before) {
        int32_t v = 0;
        IniStore probe; // the item the new one replaced is the one its own lookup finds
        probe.sections.push_back({f.section, {{f.tag, "0", false}}});
        if (Ini_GetInt(&probe, section, tag, v) != 1)
            FUZZ_CHECK(Ini_GetInt(back.get(), f.section, f.tag, v) == 1 && v == f.value);
    }
    return 0;
}
