// The sensor's operations, written once for the window and for dravctl.
//
// Principles of operation
//   Every exchange goes through Exchange: empty the queues, clear the receive state, send
//   the request, wait for the awaited result or the time-out. The operations on top of it
//   (parameter set, identification, X-FLASH, teach, reset, threshold storage, baud rate)
//   return their outcome and leave their status text in szStatus; where they report while
//   they work they call the LinkUi hooks or the progress function they are given. What
//   follows an outcome (panels, exit codes, what is printed) is the front end's decision.
//   A write that spans several requests (both halves of the set, the X-FLASH table) holds
//   SIGINT and SIGTERM until it has finished or failed, so a stop never lands between them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/com232.h"
#include "params/parameter.h"

// ---- one exchange -------------------------------------------------------------------------
enum class Flush : uint8_t {
    InAndOut, // both queues emptied first
    InOnly,   // the output queue is left alone: a request of a running stream may still be in it
};
// Work to do while a request is on the line (drawing), run once it is out and before the wait.
using WhileOnLine = void (*)();
// Sends the 36 bytes already built in szWriteBuf and waits for `awaited` (kAnyResult: any
// result). `sentText` goes to the status line once all 36 bytes are out. True when it came.
bool ExchangeBuilt(int awaited, std::string_view sentText = {}, Flush flush = Flush::InAndOut,
                   WhileOnLine whileOnLine = nullptr);
// Builds the request from command, argument and pp (the command and argument slots of the
// parameter set too) and exchanges it.
bool Exchange(uint16_t command, uint16_t argument, int awaited = 1, std::string_view sentText = {},
              Flush flush = Flush::InAndOut, WhileOnLine whileOnLine = nullptr);

// Holds SIGINT and SIGTERM for its lifetime (through the front end's hook; nests).
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

// ---- identification -------------------------------------------------------------------------
enum class Identity : uint8_t {
    NoSensor,     // no echo on the line
    Unidentified, // echo, but the firmware text or hardware frame did not come
    Refused,      // another family, or firmware this program does not serve
    Served,       // the served family with a supported firmware
};
struct Identification {
    Identity outcome = Identity::NoSensor;
    int lineCheck = 0;             // the line check's result: 1 echo, 0 no sync byte, -1 none
    std::string reason;            // why refused or not identified
    const Family* family = nullptr; // the family the firmware text names (from the text on)
    bool hardware = false;         // the hardware frame came: SensorInfo holds it
    uint16_t framePixels = 0;      // the pixel count the frame named (before the step table)
    const ModelRow* row = nullptr; // the model row (null: unknown class or variant)
};
// Line check, firmware text and hardware frame (only for the served family), in that order.
// Fills SensorInfo as far as it came; leaves the last step's text in szStatus. Reports its
// texts in the status fields but calls no panel step: the caller acts on the outcome.
Identification IdentifySensor(int port);
// The outcome of the last IdentifySensor (NoSensor before the first).
const Identification& LastIdentification();
// The model's name from the model table ("DRAV-75"), or "unknown".
std::string ModelName();
// The firmware version as text ("3.22").
std::string FirmwareVersionText(uint16_t version);

// ---- parameter set ----------------------------------------------------------------------------
enum class Memory : uint8_t { Ram, Eeprom };
const char* MemoryName(Memory m); // "RAM", "EEPROM"

// Reads one half (0 PARA0, else PARA1) into `parameter`; unchanged when no answer came.
// "Waiting for parameter-frame ..." once the request is out; measurement frames arriving
// meanwhile do not end the wait. szStatus: "Parameter-frame received! - Line Ok!" or the
// time-out text.
bool ReadParameterHalf(Memory from, uint16_t half, Flush flush = Flush::InAndOut);
// Both halves, PARA0 first; stops at the first that fails.
bool ReadParameterSet(Memory from);
// Writes one half of `parameter` and waits for the confirmation ("Transmit para0 - Line Ok!"
// once out). szStatus: "Transmission successful - Line Ok!" or the time-out text.
bool WriteParameterHalf(Memory to, uint16_t half, Flush flush = Flush::InOnly);

struct VerifyOutcome {
    bool readBackFailed = false;             // the read-back did not come: nothing compared
    std::vector<const ParaField*> differing; // fields that read back otherwise than asked
    ParameterSet readBack{};                 // what the read-back brought
};
// Reads the set back from the memory and compares it field by field, all 28 (the 32-bit
// calibration values included), with `asked`: the values the user asked for, as the front end
// took them (panels at SEND, a file or assignments after the repair rules), never the set the
// write built. `parameter` keeps what it held; szStatus is left as it was when all came.
VerifyOutcome VerifyParameterSet(Memory from, const ParameterSet& asked);

struct WriteOutcome {
    int halvesConfirmed = 0; // 0, 1 or 2
    bool verified = false;   // read back from the same memory and compared
    VerifyOutcome verify;
};
// Writes both halves of `asked` (signals held until both are done or one failed); with
// `verify` reads the set back from the same memory and compares it with `asked`. `parameter`
// holds `asked` afterwards (header words as a write leaves them).
WriteOutcome WriteParameterSet(Memory to, const ParameterSet& asked, bool verify);
// What the memory holds after a write of two halves that did not both come through, e.g.
// "EEPROM holds PARA0 from the file and PARA1 as before"; `origin` names where the new set
// came from ("from the file", "from the panels").
enum class HalfFate : uint8_t { Confirmed, Unconfirmed, NotSent };
std::string HeldAfterWrite(Memory to, HalfFate half0, HalfFate half1, std::string_view origin);
// The keys of the fields, comma-separated ("Power, Average").
std::string FieldKeys(const std::vector<const ParaField*>& fields);

// ---- maintenance ------------------------------------------------------------------------------
// Teach: PARA0 of `parameter` goes with the request; the sensor takes the measured position
// as Teach-Value. "New setpoint value teached!" once out. The caller reads the set back.
bool TeachSetpoint(Flush flush = Flush::InAndOut);
// Resets the analog output's maximum and minimum (pp goes as it is). "Reset Max/Min values..."
// once out; szStatus "Reset of analog-output Max/Min OK!" or "Timeout-RS-232...".
bool ResetAnalogMaxMin(Flush flush = Flush::InAndOut);
// Stores the automatic video threshold `level` (10..950 per mille of the profile) into the
// threshold block `selector`. szStatus "Auto video-threshold saved in EEPROM!" or the time-out.
bool StoreAutoThreshold(uint16_t level, uint16_t selector);
// Tells the sensor (at the open rate) to switch to baud-rate index `index`, then reopens the
// port at the new rate. 1 done, 0 no answer (port and rate unchanged), or the negative
// opening result. "Try to change baudrate..." once out. On a line whose rate the port cannot
// follow (BaudChangeRefusal) nothing is sent: 0, with that text in szStatus.
int SwitchBaudRate(int index);
// Why the rate of the port's line must not be changed, or empty: a tcp:// line's rate is the
// serial device server's, and a raw connection cannot tell it a new one (the sensor would
// switch and leave the server behind).
std::string BaudChangeRefusal(int port);

// ---- X-FLASH linearisation table ---------------------------------------------------------------
constexpr uint16_t kXflashFirstPage = 2;
constexpr uint16_t kXflashLastPage = 9;
constexpr int kXflashPageWords = 256;
constexpr int kXflashWordsPerWrite = 8;
constexpr uint16_t kXflashLastOffset = kXflashPageWords - kXflashWordsPerWrite; // 248
// File values are signed around the middle of the 16-bit range.
constexpr uint16_t kLinZero = 32767;
// Words of the table for the identified hardware variant: 1024 for hwtype 400, else 2048.
int LinTableSize();
// A file value as the sensor's word: value + 32767 modulo 65536 (two's complement in).
inline uint16_t LinWord(uint32_t fileValue) { return static_cast<uint16_t>(static_cast<uint16_t>(fileValue) + kLinZero); }

// One step of an upload: the clear (index -1) or a write of eight words.
struct XflashStep {
    int index = -1;          // first table word of the write; -1 for the clear
    uint16_t page = 0, offset = 0;
    bool answered = false;   // an answer frame came
    bool confirmed = false;  // ... naming this write's page and offset (the clear: any answer)
};
struct XflashOutcome {
    bool cleared = false;
    int writes = 0;       // writes sent
    int confirmed = 0;    // writes whose answer named their page and offset
    int unanswered = 0;   // requests (clear included) without an answer
    int unconfirmed = 0;  // answered, but with another page or offset than requested
    // Only then does the sensor hold the whole table: erased first, every write confirmed.
    bool ok() const { return cleared && confirmed == writes; }
};
using XflashProgress = std::function<void(const XflashStep&)>;
// The clear (command 101, "clearing X-FLASH..." once out); szStatus "X-FLASH-cleared!" or the
// time-out text. True when answered.
bool ClearXflash();
// One write of the eight table words from `index` (page 2 + index / 256, offset index % 256;
// command 102); szStatus "X-FLASH-write OK: PAGEn ..." for an answer naming page n, or the
// time-out text. The caller keeps index + 8 within the table.
XflashStep WriteXflashWords(std::span<const uint16_t> table, int index);
// Clears the X-FLASH (command 101), then writes the table eight words a request, page 2 on
// (command 102); a failed request does not stop the sequence. Signals are held throughout.
// `progress` (may be empty) runs after the clear's text ("clearing X-FLASH..." / "X-FLASH-
// cleared!") and after every write.
XflashOutcome UploadXflash(std::span<const uint16_t> table, const XflashProgress& progress);
// The status text of an upload that did not end in success: the sensor holds a partly written
// table ("X-FLASH partly written: 131 of 256 writes confirmed - write it again").
std::string XflashFailureText(const XflashOutcome& o);
// What went wrong, for a report with room for it ("1 write unanswered, 2 answers naming
// another page or offset").
std::string XflashFailureDetail(const XflashOutcome& o);
