// The sensor's own frame encoder and decoder.
//
// Principles of operation: every word on the line is big-endian. A request is 36 bytes:
// the start word 0x0055, the command code, the argument and 15 data words. The sensor
// answers with a 36-byte frame (start word, code word, argument or data word 0, data
// words) or, for the firmware text and the table blocks, with raw bytes. `TakeRequest`
// finds frames in whatever the line delivered: it drops bytes until a start word
// followed by a known command code, and takes a frame only once all 36 bytes are there.
// It is written independently of the program's frame code so that each checks the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

constexpr std::size_t kFrameLen = 36;
constexpr std::size_t kVersionLen = 72;
constexpr std::size_t kBlockLen = 128;
constexpr uint16_t kFrameStart = 0x0055;
constexpr uint16_t kEchoStart = 0x00AA;

// Command codes the sensor understands.
enum Code : uint16_t {
    kSendRam = 1,
    kGetRam = 2,
    kSendEeprom = 3,
    kGetEeprom = 4,
    kEcho = 5,
    kTeach = 6,
    kVersion = 7,
    kGetRaw = 8,
    kRead64 = 9,
    kHardware = 10,
    kResetMaxMin = 11,
    kSaveAutoThd = 13,
    kXflashClear = 101,
    kXflashWrite = 102,
    kBaudrate = 190,
};

bool IsKnownCode(uint16_t code);

using Words15 = std::array<uint16_t, 15>;
using Words16 = std::array<uint16_t, 16>;

struct Request {
    uint16_t code = 0;
    uint16_t arg = 0;
    Words15 words{};
};

uint16_t GetWord(std::span<const uint8_t> bytes, std::size_t offset);
void PutWord(std::span<uint8_t> bytes, std::size_t offset, uint16_t word);

// Removes leading garbage from `buf` and, when a whole request is at its start, removes
// and returns it.
std::optional<Request> TakeRequest(std::vector<uint8_t>& buf);
std::vector<uint8_t> EncodeRequest(const Request& req);

// Answer frame: start word, code word, argument word, 15 data words.
std::vector<uint8_t> EncodeAnswer(uint16_t start, uint16_t code, uint16_t arg, const Words15& words);
// Measurement frame: start word, code word 8, 16 data words.
std::vector<uint8_t> EncodeMeasurement(const Words16& words);
// Raw block of big-endian words.
std::vector<uint8_t> EncodeWords(std::span<const uint16_t> words);

} // namespace sim
