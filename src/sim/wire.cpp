/*
 * Takes request frames out of a receive buffer and builds the frames and raw blocks that go back.
 * `GetWord` and `PutWord` fix the high-byte-first order for both directions. No state is kept
 * here: an unfinished frame stays in the caller's buffer, which has to be passed to `TakeRequest`
 * again as bytes arrive. One call returns at most one request, so a caller repeats it until it
 * gets nothing.
 */
#include "sim/wire.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::array<uint16_t, 15> kKnownCodes = {
    kSendRam, kGetRam,   kSendEeprom,  kGetEeprom,   kEcho,        kTeach,       kVersion, kGetRaw,
    kRead64,  kHardware, kResetMaxMin, kSaveAutoThd, kXflashClear, kXflashWrite, kBaudrate,
};
}

bool IsKnownCode(uint16_t code) {
    return std::find(kKnownCodes.begin(), kKnownCodes.end(), code) != kKnownCodes.end();
}

// No bounds check: `offset + 1` must lie inside `bytes`, here and in `PutWord`.
uint16_t GetWord(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void PutWord(std::span<uint8_t> bytes, std::size_t offset, uint16_t word) {
    bytes[offset] = static_cast<uint8_t>(word >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(word & 0xFF);
}

std::optional<Request> TakeRequest(std::vector<uint8_t>& buf) {
    // A plausible start: 00 55 and, once the code word is there, a known code.
    std::size_t start = 0;
    while (start < buf.size()) {
        const std::size_t left = buf.size() - start;
        // Tests no more than has arrived: a lone 00 is kept, since its 55 may still come, and the
        // code waits for four bytes. With 55 00 55 00 02 the first byte fails, then 00 55 with
        // code 2 stops the scan at index 1.
        if (buf[start] != 0x00 || (left >= 2 && buf[start + 1] != 0x55) ||
            (left >= 4 && !IsKnownCode(GetWord(buf, start + 2)))) {
            ++start;
            continue;
        }
        break;
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
    if (buf.size() < kFrameLen) {
        return std::nullopt;
    }
    Request req;
    req.code = GetWord(buf, 2);
    req.arg = GetWord(buf, 4);
    for (std::size_t i = 0; i < req.words.size(); ++i) {
        req.words[i] = GetWord(buf, 6 + 2 * i);
    }
    buf.erase(buf.begin(), buf.begin() + kFrameLen);
    return req;
}

std::vector<uint8_t> EncodeRequest(const Request& req) {
    return EncodeAnswer(kFrameStart, req.code, req.arg, req.words);
}

std::vector<uint8_t> EncodeAnswer(uint16_t start, uint16_t code, uint16_t arg, const Words15& words) {
    std::vector<uint8_t> out(kFrameLen);
    PutWord(out, 0, start);
    PutWord(out, 2, code);
    PutWord(out, 4, arg);
    // The last of the 15 words lands at 6 + 2 * 14 = 34, which fills the frame exactly.
    for (std::size_t i = 0; i < words.size(); ++i) {
        PutWord(out, 6 + 2 * i, words[i]);
    }
    return out;
}

std::vector<uint8_t> EncodeMeasurement(const Words16& words) {
    std::vector<uint8_t> out(kFrameLen);
    PutWord(out, 0, kFrameStart);
    PutWord(out, 2, kGetRaw);
    // Data starts at byte 4 because there is no argument word; the sixteenth word ends the frame
    // at bytes 34 and 35.
    for (std::size_t i = 0; i < words.size(); ++i) {
        PutWord(out, 4 + 2 * i, words[i]);
    }
    return out;
}

std::vector<uint8_t> EncodeWords(std::span<const uint16_t> words) {
    std::vector<uint8_t> out(words.size() * 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        PutWord(out, 2 * i, words[i]);
    }
    return out;
}

} // namespace sim
