// Reads arbitrary bytes as a key-value file, looks items up, and checks that every integer
// found survives a write and a re-read unchanged.
#include "params/inifile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kIniMaxFileSize)
        return 0;
    IniHandle in = Ini_New(static_cast<int>(size & 1));
    IniParse(*in, std::string_view(reinterpret_cast<const char*>(data), size));

    IniHandle out = Ini_New(0);
    for (const IniSection& s : in->sections) {
        for (const IniItem& it : s.items) {
            int32_t v = 0;
            if (Ini_GetInt(in.get(), s.name, it.tag, v) == 1)
                Ini_PutInt(out.get(), s.name, it.tag, v);
        }
    }
    IniHandle back = Ini_New(0);
    IniParse(*back, IniFormat(*out));
    for (const IniSection& s : out->sections) {
        for (const IniItem& it : s.items) {
            int32_t want = 0, got = 0;
            if (Ini_GetInt(out.get(), s.name, it.tag, want) != 1 ||
                Ini_GetInt(back.get(), s.name, it.tag, got) != 1 || want != got)
                std::abort();
        }
    }
    return 0;
}
