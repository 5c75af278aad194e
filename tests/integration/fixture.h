// Integration fixture: the program's own link code against a sensor on a real pseudo-terminal.
//
// The panels are loaded once per test program from the real resource file; each test gets
// fresh defaults, a port bound to its sensor and the popup responder. The sensor is either
// the virtual sensor (SensorTest::StartSensor) or a ScriptedLine, a bare pty whose other
// end the test answers itself, byte for byte (for what the virtual sensor does not send).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

// What a scripted sensor does with one request: chunks written in order, with a pause
// after each.
struct Chunk {
    std::vector<uint8_t> bytes;
    double pauseAfter = 0.0;
};
using Script = std::function<std::vector<Chunk>(const std::vector<uint8_t>& request)>;

class ScriptedLine {
public:
    explicit ScriptedLine(Script script);
    ~ScriptedLine();
    std::string devicePath() const { return path_; }
    std::vector<std::vector<uint8_t>> requests() const;
    // Writes bytes as fast as the line takes them from another thread, until `total` are
    // out or Stop; returns at once.
    void StartFlood(size_t total);
    void WaitFlood();
    size_t flooded() const { return flooded_; }

private:
    void Run();
    int master_ = -1, slave_ = -1;
    std::string path_;
    Script script_;
    std::atomic<bool> stop_{false};
    std::thread thread_, flood_;
    std::atomic<size_t> flooded_{0};
    mutable std::mutex mu_;
    std::vector<std::vector<uint8_t>> requests_;
};

// Frames a test sensor sends: header words, then data words, padded to 36 bytes.
std::vector<uint8_t> Frame(uint16_t start, uint16_t code, const std::vector<uint16_t>& words);

class SensorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the virtual sensor with --no-wire-time plus `args`, binds COM1 to it and opens
    // the port at index 1. False when any step fails.
    bool StartSensor(const std::vector<std::string>& args = {});
    // Binds COM1 to a scripted line and opens the port.
    bool StartScripted(Script script);

    std::string StatusLine() const;
    std::string ConnStatus() const;
    bool Dimmed(int panel, int control) const;
    // Dimmed state of SEND, GET, VIDEO, RUN, RESET and TEACH: all the same, or -1.
    int CommandButtonsDimmed() const;
    std::vector<std::string> ModelLines() const;

    std::unique_ptr<sim::VirtualSensor> sensor;
    std::unique_ptr<ScriptedLine> line;
};

// Whether one of the status lines `seen` holds `part`; a failure listing them all when none does.
inline bool Saw(const std::vector<std::string>& seen, const std::string& part)
{
    for (const std::string& s : seen)
        if (s.find(part) != std::string::npos)
            return true;
    std::string all;
    for (const std::string& s : seen)
        all += "  " + s + "\n";
    ADD_FAILURE() << "no status with \"" << part << "\" among:\n" << all;
    return false;
}

// One half of the program's parameter set as the 15 words it travels in.
std::array<uint16_t, 15> Half(int half);

// Resident memory of this process in KiB.
long ResidentKiB();
