// The virtual DRAV sensor: a complete model of the sensor's side of the serial line.
//
// Principles of operation: `VirtualSensor` opens its end of the line (a pseudo-terminal pair,
// or a loopback TCP port: transport.h) and serves the 36-byte request frames that arrive
// there from its own thread. On a pty it keeps its own slave descriptor open for its whole
// life, so the program may close and reopen the slave device freely, and it reads the line
// rate the program chose from the slave's termios; a TCP port has no rate of its own and
// serves one client at a time. On a pty a request is heard only when that rate equals the
// rate the sensor serves at;
// the answer is delayed by the wire time of request and answer (10 bits a byte) unless
// `wireTime` is off. Faults configured per command code (or for all codes) change or
// withhold answers; `unplugAfter` closes the line after that many heard requests.
//
// The sensor model itself (parameter set in RAM and EEPROM, the moving paper edge, the
// video profile, stored curves, X-FLASH pages) lives in sensor.h; this header is the
// small, stable surface the program's `--simulate` and the tests use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind { None, Silent, Late, Short, Long, Garbage, Flood, Ignore, Other };

struct Fault {
    FaultKind kind = FaultKind::None;
    double seconds = 0.0; // Late: delay; Flood: duration (0 = until the sensor stops)
    int extra = 4;        // Long: bytes appended to the answer
    int remaining = -1;   // requests still affected; -1 = every one
    int code = 0;         // Other: the code word the answer frame comes with
    int every = 0;        // > 0: only every EVERY-th request with that code (and `remaining` of those)
    int seen = 0;         // requests with that code so far (for `every`)
};

constexpr int kAllCodes = -1; // fault key that applies to every command code

enum class Family { Drav, QA, NX, PW };

// Where the sensor serves: a pseudo-terminal, or a loopback TCP port (as a serial device
// server's raw mode). The default is the system's: the pty where there are pseudo-terminals.
enum class Transport { Pty, Tcp };
Transport DefaultTransport();

// The start word of the sensor's answer frames. The program does not examine it, so the
// sensor can send any: 00 55 as requests start, 00 AA, or a value per answer at random.
enum class FrameStart { Word0055, Word00AA, Random };

struct SimConfig {
    std::string model = "DRAV-75";  // row of ModelTable() (identity.h)
    int firmware = 322;             // firmware version times 100
    Family family = Family::Drav;   // which family's firmware text is sent
    std::string versionText;        // replaces the generated firmware text when not empty
    bool versionNoZero = false;     // fill all 72 bytes, no terminating zero byte
    int ccdtype = -1;               // overrides of the model row; -1 keeps the row's value
    int hwtype = -1;
    int pixels = -1;
    int adcmax = -1;
    int baudIndex = 1;              // 0..4 = 9600, 19200, 38400, 57600, 115200
    bool wireTime = true;
    Transport transport = DefaultTransport();
    int tcpPort = 0;                // Tcp: the loopback port; 0 = a free one (openPath() names it)
    std::string eepromFile;         // EEPROM image kept across runs when not empty
    bool frozen = false;
    bool uncovered = false;
    bool particle = false;
    double edge = -1.0;             // centre of the edge's travel in pixels; -1 = pixels / 8
    unsigned seed = 1;
    std::map<int, Fault> faults;    // by command code, or kAllCodes
    int unplugAfter = 0;            // close the line after this many heard requests; 0 = never
    double returnAfter = 0.0;       // seconds after an unplug until the sensor is back (0: never)
    std::string link;               // a symbolic link kept pointing at the line being served, as a
                                    // udev by-id name does; gone while unplugged
    FrameStart frameStart = FrameStart::Word0055;
    // The words of an answer the program does not read (the argument word, the data words of
    // a write's confirmation, the hardware frame's spare words, an X-FLASH confirmation's words
    // after page and offset) come at random instead of as zeros or echoes.
    bool varyUnused = false;
    bool help = false;
};

// Parses drav-sim options (the command line without argv[0]). False and a message on error.
bool ParseSimArgs(const std::vector<std::string>& args, SimConfig& cfg, std::string& error);
// The --help text.
std::string SimUsage();
// Baud rate of an index, 19200 for any index outside 0..4.
int BaudOfIndex(int index);

class SensorCore;

class VirtualSensor {
   public:
    explicit VirtualSensor(SimConfig cfg);
    ~VirtualSensor();
    VirtualSensor(const VirtualSensor&) = delete;
    VirtualSensor& operator=(const VirtualSensor&) = delete;

    bool start(std::string& error);  // opens the line (pty pair or TCP port) and starts serving
    // Slave device, e.g. /dev/pts/5 (another after a return), or tcp://127.0.0.1:PORT.
    std::string devicePath() const;
    std::string openPath() const;    // what a program opens: the link when there is one
    void stop();                     // stops and joins; idempotent

    // Inspection and control, all thread-safe.
    std::array<uint16_t, 15> ramHalf(int half) const;
    std::array<uint16_t, 15> eepromHalf(int half) const;
    void setRamHalf(int half, const std::array<uint16_t, 15>& words);
    std::array<uint16_t, 256> xflashPage(int page) const;  // pages 0..9
    std::array<uint16_t, 256> storedCurve(int selector) const; // 1, 2 threshold; 3 low limit
    int baudIndex() const;
    int requestCount(int code) const;  // heard requests with this code
    // The count of heard requests with this code and when the last of them was heard (seconds
    // since the sensor started; -1 before the first): two marks give the rate the line saw.
    struct RequestMark {
        int count = 0;
        double seconds = -1.0;
    };
    RequestMark requestMark(int code) const;
    // The client's turnaround: seconds from the end of each answer to the next request heard,
    // since the last call (at most 100000). The first call starts the timing and returns none.
    std::vector<double> takeTurnarounds();
    int totalRequests() const;
    bool unplugged() const;
    // An unplugged sensor with a `returnAfter` comes back now instead of when that has passed.
    void plugIn();
    void setFrozen(bool on);
    void setUncovered(bool on);
    void setParticle(bool on);
    void setEdge(double pixel);  // moves the travel centre (and the frozen position)
    void setIn0(bool on);
    void setFault(int code, Fault fault);  // code or kAllCodes; FaultKind::None clears
    void clearFaults();

   private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim

// The surface named in the program's start-up, also without the namespace.
using sim::ParseSimArgs;
using sim::SimConfig;
using sim::SimUsage;
using sim::VirtualSensor;
