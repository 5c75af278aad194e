// The frame decoder: any 36 bytes as a received frame. The code word alone decides the kind
// (answer 1, measurement 8, stream 18); the words land in pp in wire order from the right
// byte; an answer's words unpack into a parameter half and pack back to the same words; a
// measurement's words unpack into the streamed values one to one; nothing beyond the frame
// and pp is touched.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "link/com232.h"
#include "params/parameter.h"

namespace {

uint16_t Word(const uint8_t* f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t frame[FRAME_LEN] = {};
    std::memcpy(frame, data, std::min<size_t>(size, FRAME_LEN));
    const uint8_t guard = size > FRAME_LEN ? data[FRAME_LEN] : 0x5A;
    szReadBuf.fill(guard);
    std::memcpy(szReadBuf.data(), frame, FRAME_LEN);
    pp.fill(0xBEEF);

    const int kind = GetRxBuf36();
    const auto code = static_cast<int16_t>(Word(frame, 2));
    if (code == 18 || code == 19 || code == 8) {
        FUZZ_CHECK(kind == (code == 8 ? 8 : 18));
        for (size_t i = 0; i < 16; ++i)
            FUZZ_CHECK(pp[i] == Word(frame, 4 + 2 * i));
        CopyPPtoRAW36();
        FUZZ_CHECK(Ledge == pp[0] && Redge == pp[1] && Mvalue == pp[2] && dynthd == pp[15]);
        FUZZ_CHECK(umValue == (pp[3] | static_cast<uint32_t>(pp[4]) << 16));
        FUZZ_CHECK(parameter.teachValue == pp[5] && videoMax == pp[14]);
    } else if (code <= 0) {
        FUZZ_CHECK(kind == 8);
        FUZZ_CHECK(std::all_of(pp.begin(), pp.end(), [](uint16_t w) { return w == 0xBEEF; }));
    } else {
        FUZZ_CHECK(kind == 1);
        for (size_t i = 0; i < 15; ++i)
            FUZZ_CHECK(pp[i] == Word(frame, 6 + 2 * i));
        FUZZ_CHECK(pp[15] == 0xBEEF);
        const auto words = pp;
        for (int half = 0; half < 2; ++half) {
            CopyPPtoVars(half);
            pp.fill(0);
            CopyVarsToPP(half);
            FUZZ_CHECK(std::equal(pp.begin(), pp.begin() + 15, words.begin()));
            pp = words;
        }
    }
    FUZZ_CHECK(std::memcmp(szReadBuf.data(), frame, FRAME_LEN) == 0);
    FUZZ_CHECK(std::all_of(szReadBuf.begin() + FRAME_LEN, szReadBuf.end(), [&](uint8_t b) { return b == guard; }));

    // A request built from these words carries them in wire order.
    FillTxBuf(static_cast<uint16_t>(code), Word(frame, 4), pp);
    for (size_t i = 0; i < 15; ++i)
        FUZZ_CHECK(Word(szWriteBuf.data(), 6 + 2 * i) == pp[i]);
    FUZZ_CHECK(szWriteBuf[0] == 0 && szWriteBuf[1] == 0x55 && Word(szWriteBuf.data(), 2) == static_cast<uint16_t>(code));
    return 0;
}
