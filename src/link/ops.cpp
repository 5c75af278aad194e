// The sensor's operations over one exchange.
#include "link/ops.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/serial.h"

namespace {

// Runs the sensor's operations as request and answer pairs on the open port. An operation loads
// the shared `pp` words or its own buffer, a request frame is built from them, and ExchangeBuilt
// sends it and waits; answers are read back from `pp`, `rx_code` and `parameter`. Identification,
// parameter transfer, maintenance and X-FLASH upload are sequences of such exchanges, most leaving
// their outcome text in `szStatus`. Because `pp`, `parameter`, `rx_flag` and `szStatus` are shared
// by every exchange, a value needed afterwards must be copied before the next one starts.
constexpr std::string_view kTimeoutText = "Timeout-RS-232...";
constexpr int kVersionLen = 72;
constexpr uint16_t kHalfTableHwtype = 400;
constexpr uint16_t kOldestServedFirmware = 310;
constexpr std::chrono::microseconds kRequestSettle{500};

Identification lastIdentification;
// Depth of nested SignalHold objects; the hook is called only when it leaves or returns to 0.
int signalHolds = 0;

uint16_t GetCommand(Memory m) { return m == Memory::Eeprom ? CMD_GET_EEPROM : CMD_GET_RAM; }
uint16_t SendCommand(Memory m) { return m == Memory::Eeprom ? CMD_SEND_EEPROM : CMD_SEND_RAM; }

} // namespace

// ---- one exchange -------------------------------------------------------------------------

bool ExchangeBuilt(int awaited, std::string_view sentText, Flush flush, WhileOnLine whileOnLine)
{
    // Input left from an earlier exchange is dropped before the write, so that a late answer is
    // not taken for the answer to this request.
    FlushInQ(rs232port);
    if (flush == Flush::InAndOut)
        FlushOutQ(rs232port);
    // Cleared before the write: cleared afterwards, it could wipe out an answer that had already
    // arrived.
    rx_flag = 0;
    const int written = WriteFrame();
    // Nothing can answer on a port that is not open: said at once, not after the time-out.
    if (written == kPortNotOpen) {
        CopyText(szStatus, ComErrorString(kPortNotOpen));
        ReportStatus(TextOf(szStatus));
        return false;
    }
    // A short write shows no sent text but still goes on to the wait, so it ends like any request
    // without an answer.
    if (written == FRAME_LEN && !sentText.empty())
        ReportStatus(sentText);
    // Taken before the work below, so the time spent in `whileOnLine` counts as part of the wait
    // for the answer instead of extending it.
    const double start = Timer();
    if (whileOnLine) {
        // The sensor's end takes the request in first. Work begun at once competes with it
        // where both share a processor (a sensor emulator, the driver of a USB adapter): the
        // woken reader waits behind the work, and the answer comes that much later. The
        // answer is a frame's wire time away, ample for the pause and the work.
        std::this_thread::sleep_for(kRequestSettle);
        whileOnLine();
    }
    return AwaitRx(awaited, start);
}

// Sends whatever `pp` holds as the frame's data words, so a caller with data must fill `pp` first.
// The answer's words come back in the same `pp`, which overwrites what was sent.
bool Exchange(uint16_t command, uint16_t argument, int awaited, std::string_view sentText, Flush flush,
              WhileOnLine whileOnLine)
{
    parameter.command = command;
    parameter.argument = argument;
    FillTxBuf(command, argument, pp);
    return ExchangeBuilt(awaited, sentText, flush, whileOnLine);
}

// Holds may nest: going from 0 to 1 calls the hook, from 1 to 2 does not. On the way back only the
// step from 1 to 0 releases, so an inner hold cannot let a signal in while an outer write is still
// running.
SignalHold::SignalHold()
{
    if (signalHolds++ == 0 && linkUi.holdSignals)
        linkUi.holdSignals(true);
}

SignalHold::~SignalHold()
{
    if (--signalHolds == 0 && linkUi.holdSignals)
        linkUi.holdSignals(false);
}

// ---- identification -------------------------------------------------------------------------

namespace {

// Fills the record step by step, so an early return still carries what was learned before it. A
// sensor refused for its firmware therefore has its hardware flag, frame pixels and model row set,
// while one whose hardware frame failed has none of them.
Identification IdentifyServedFamily(Identification id)
{
    LinkDelay(0.05);
    if (ReadHardwareFrame() == 0) {
        CopyText(szStatus, "Error reading HARDWARE-info!");
        id.outcome = Identity::Unidentified;
        id.reason = "hardware frame did not come";
        return id;
    }
    id.hardware = true;
    id.framePixels = ccdvirtpixel; // before the step table may replace it
    ApplyStepTable();
    id.row = ApplyModelTable();
    // The limit itself is accepted: 310 is served, 309 is refused as "firmware 3.09 is older than
    // 3.10".
    if (softversion < kOldestServedFirmware) {
        CopyText(szStatus, "Please use K-VEM-QA-Vovov Version 3.0x !");
        id.outcome = Identity::Refused;
        id.reason = "firmware " + FirmwareVersionText(softversion) + " is older than 3.10";
        return id;
    }
    id.outcome = Identity::Served;
    return id;
}

} // namespace

// Goes from the cheapest test to the most specific: line echo, firmware text, family, then the
// hardware frame. A failed echo leaves the outcome at its default and only gives the reason. Every
// path reaches the end, so `lastIdentification` is replaced by failed attempts too.
Identification IdentifySensor(int port)
{
    Identification id;
    const int line = CheckComLine(port);
    id.lineCheck = line;
    if (line != 1) {
        id.reason = line == 0 ? "echo without its sync byte" : "no echo";
    } else {
        LinkDelay(0.05);
        // A text shorter than the full 72 bytes counts as not received, so the family is never
        // chosen from a partial one.
        if (GetVERSIONInfo() < kVersionLen) {
            CopyText(szStatus, "Error reading firmware-info!");
            id.outcome = Identity::Unidentified;
            id.reason = "firmware text did not come";
        } else {
            id.family = &FamilyOf(TextOf(szVersion));
            if (id.family->result == kServed) {
                id = IdentifyServedFamily(id);
            } else {
                id.outcome = Identity::Refused;
                // An empty prefix marks the family entry that stands for no match, so there is no
                // name to put in the text.
                id.reason = id.family->prefix.empty() ? "firmware text of no known family"
                                                      : "a sensor of the " + std::string(id.family->prefix) +
                                                            " family (another program serves it)";
            }
        }
    }
    lastIdentification = id;
    return id;
}

const Identification& LastIdentification() { return lastIdentification; }

std::string ModelName()
{
    const ModelRow* row = FindModelRow(ccdtype, hwtype);
    if (!row || !row->lines[0])
        return "unknown";
    // "--------  D R A V - 7 5   --------": the letters are spaced out for the text box.
    std::string name;
    std::string_view s = row->lines[0];
    const auto b = s.find_first_not_of("- "), e = s.find_last_not_of("- ");
    if (b == std::string_view::npos)
        return "unknown";
    s = s.substr(b, e - b + 1);
    // A blank as second character marks the spaced style; a name written normally keeps its
    // blanks.
    const bool spaced = s.size() > 2 && s[1] == ' ';
    // In the spaced style letters sit at even positions and fillers at odd ones, counted from the
    // trimmed start. "D R A V - 7 5" becomes "DRAV-75", and of the three blanks in "A B   C D" the
    // middle one, at position 4, survives to give "AB CD".
    for (size_t i = 0; i < s.size(); ++i)
        if (!(spaced && s[i] == ' ' && (i % 2) == 1))
            name += s[i];
    return name;
}

std::string FirmwareVersionText(uint16_t version)
{
    char buf[16];
    // The last two digits are the minor version, padded with a zero: 305 gives "3.05", not "3.5".
    std::snprintf(buf, sizeof buf, "%u.%02u", version / 100u, version % 100u);
    return buf;
}

// ---- parameter set ----------------------------------------------------------------------------

const char* MemoryName(Memory m) { return m == Memory::Eeprom ? "EEPROM" : "RAM"; }

bool ReadParameterHalf(Memory from, uint16_t half, Flush flush)
{
    // The request carries the current values of this half as its data, since Exchange sends `pp`;
    // the answer then replaces them there, and only a received one is copied back to the
    // variables.
    CopyVarsToPP(half);
    const bool received = Exchange(GetCommand(from), half, 1, "Waiting for parameter-frame ...", flush);
    if (received) {
        CopyPPtoVars(half);
        CopyText(szStatus, "Parameter-frame received! - Line Ok!");
    } else {
        CopyText(szStatus, kTimeoutText);
    }
    return received;
}

bool ReadParameterSet(Memory from)
{
    // Half 1 is not asked for when half 0 fails. If only half 1 fails, the variables hold a new
    // first half beside the old second one.
    return ReadParameterHalf(from, 0) && ReadParameterHalf(from, 1);
}

bool WriteParameterHalf(Memory to, uint16_t half, Flush flush)
{
    parameter.startWord = FRAME_START;
    CopyVarsToPP(half);
    const bool confirmed = Exchange(SendCommand(to), half, 1,
                                    half == 0 ? "Transmit para0 - Line Ok!" : "Transmit para1 - Line Ok!", flush);
    CopyText(szStatus, confirmed ? "Transmission successful - Line Ok!" : kTimeoutText);
    return confirmed;
}

// Reads the set back through `parameter`, the only place a read delivers to, then puts the
// caller's values back. `asked` must not refer to `parameter` itself: the read would overwrite it
// and the comparison would find no difference.
VerifyOutcome VerifyParameterSet(Memory from, const ParameterSet& asked)
{
    VerifyOutcome out;
    const ParameterSet held = parameter;
    const Text72 status = szStatus;
    out.readBackFailed = !ReadParameterSet(from);
    if (!out.readBackFailed) {
        out.readBack = parameter;
        // Header words are not compared.
        for (const ParaField& f : kParaFields)
            if (ParaValue(asked, f) != ParaValue(out.readBack, f))
                out.differing.push_back(&f);
        // The successful read replaced the status of the write before it, so that text is
        // restored. After a failed read the time-out text stays.
        szStatus = status;
    }
    parameter = held;
    return out;
}

WriteOutcome WriteParameterSet(Memory to, const ParameterSet& asked, bool verify)
{
    WriteOutcome out;
    const ParameterSet kept = asked; // `asked` may be `parameter` itself
    // Copied field by field, so the header words of `parameter` keep their values.
    for (const ParaField& f : kParaFields)
        SetParaValue(parameter, f, ParaValue(kept, f));
    {
        // Covers both halves, so a signal cannot leave the sensor with one new and one old half.
        // The verification lies outside the scope because it only reads.
        const SignalHold hold;
        for (uint16_t half = 0; half < 2; ++half) {
            // Stops at the first half without an answer: a count of 0 means PARA1 was never sent,
            // a count of 1 that PARA1 was sent but not confirmed.
            if (!WriteParameterHalf(to, half))
                return out;
            ++out.halvesConfirmed;
        }
    }
    if (verify) {
        out.verified = true;
        out.verify = VerifyParameterSet(to, kept);
    }
    return out;
}

// An unconfirmed half may or may not have been stored, since only the answer was missed, so the
// text names both possibilities. With origin "from a.par", confirmed and unconfirmed give "RAM
// holds PARA0 from a.par and PARA1 as before (or from a.par, unconfirmed)".
std::string HeldAfterWrite(Memory to, HalfFate half0, HalfFate half1, std::string_view origin)
{
    const std::string mem = MemoryName(to), from(origin);
    auto half = [&](const char* name, HalfFate fate) {
        switch (fate) {
        case HalfFate::Confirmed: return std::string(name) + " " + from;
        case HalfFate::Unconfirmed: return std::string(name) + " as before (or " + from + ", unconfirmed)";
        default: return std::string(name) + " as before";
        }
    };
    if (half0 == HalfFate::Confirmed && half1 == HalfFate::Confirmed)
        return mem + " holds both halves " + from;
    return mem + " holds " + half("PARA0", half0) + " and " + half("PARA1", half1);
}

std::string FieldKeys(const std::vector<const ParaField*>& fields)
{
    std::string keys;
    for (const ParaField* f : fields)
        keys += (keys.empty() ? "" : ", ") + std::string(f->key);
    return keys;
}

// ---- maintenance ------------------------------------------------------------------------------

bool TeachSetpoint(Flush flush)
{
    CopyVarsToPP(0);
    return Exchange(CMD_TEACH, 0, 1, "New setpoint value teached!", flush);
}

bool ResetAnalogMaxMin(Flush flush)
{
    const bool answered = Exchange(CMD_RESET_MAXMIN, 0, 1, "Reset Max/Min values...", flush);
    CopyText(szStatus, answered ? "Reset of analog-output Max/Min OK!" : kTimeoutText);
    return answered;
}

bool StoreAutoThreshold(uint16_t level, uint16_t selector)
{
    // The level travels as the request's argument and the selector as its first data word; the
    // rest is zeroed so that no words of an earlier exchange go out with it.
    pp.fill(0);
    pp[0] = selector;
    const bool answered = Exchange(CMD_SAVE_AUTOTHD, level);
    CopyText(szStatus, answered ? "Auto video-threshold saved in EEPROM!" : kTimeoutText);
    return answered;
}

// An empty string means the change is allowed.
std::string BaudChangeRefusal(int port)
{
    if (!ComRateFixed(port))
        return {};
    return "Baud rate not changed: " + ComPortDevice(port) +
           " is a raw TCP link, which cannot tell the serial device server a new rate";
}

// Returns 1 when the port is open at the new rate, 0 when the change was refused or not answered
// and the port stays as it was, and the negative open error when reopening failed.
int SwitchBaudRate(int index)
{
    if (const std::string refusal = BaudChangeRefusal(rs232port); !refusal.empty()) {
        CopyText(szStatus, refusal);
        return 0;
    }
    pp.fill(0);
    ReportStatus("Try to change baudrate...");
    ReportConnStatus("Try to change baudrate...");
    // The request goes out at the rate the port is open with; the sensor answers at it too.
    if (!Exchange(CMD_BAUDRATE, static_cast<uint16_t>(index))) {
        CopyText(szStatus, "Timeout: changing RS-232-baudrate...");
        return 0;
    }
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    CloseCom(rs232port);
    // Set only once the sensor has answered, and kept even if the reopening below fails, because
    // the sensor has already accepted the new rate.
    rs232baudrate = static_cast<uint16_t>(index);
    const int opened = InitRS232(rs232port, index);
    CopyText(szStatus, opened < 0 ? ComOpenFailureText(rs232port, opened) : "Baudrate-change OK!");
    return opened < 0 ? opened : 1;
}

// ---- X-FLASH -----------------------------------------------------------------------------------

int LinTableSize() { return hwtype == kHalfTableHwtype ? 1024 : 2048; }

bool ClearXflash()
{
    std::array<uint16_t, 16> words{};
    words.fill(0x00AA);
    parameter.command = CMD_XFLASH_CLEAR;
    parameter.argument = 0;
    // Built from a local buffer instead of `pp`, so Exchange cannot be used and the command and
    // argument are recorded in `parameter` by hand above.
    FillTxBuf(CMD_XFLASH_CLEAR, 0, words);
    const bool answered = ExchangeBuilt(1, "clearing X-FLASH...");
    CopyText(szStatus, answered ? "X-FLASH-cleared!" : kTimeoutText);
    return answered;
}

// Bytes 24 to 35 of the request keep what the previous request left.
XflashStep WriteXflashWords(std::span<const uint16_t> table, int index)
{
    XflashStep step;
    step.index = index;
    // The table index is split into page and offset by division and remainder, so consecutive
    // writes fill one page before moving to the next. `index` must leave a full write's worth of
    // words in the table, which the loop in UploadXflash ensures.
    step.page = static_cast<uint16_t>(kXflashFirstPage + index / kXflashPageWords);
    step.offset = static_cast<uint16_t>(index % kXflashPageWords);
    parameter.command = CMD_XFLASH_WRITE;
    FillXflashWrite(step.offset, step.page, table.subspan(static_cast<size_t>(index)).first<kXflashWordsPerWrite>());
    step.answered = ExchangeBuilt(1);
    // The answer names the page and offset it wrote.
    step.confirmed = step.answered && rx_code == CMD_XFLASH_WRITE && pp[0] == step.offset && pp[1] == step.page;
    if (!step.answered)
        CopyText(szStatus, kTimeoutText);
    else if (pp[1] >= kXflashFirstPage && pp[1] <= kXflashLastPage)
        CopyText(szStatus, "X-FLASH-write OK: PAGE" + std::to_string(pp[1]) + " ...");
    return step;
}

// Carries on after an unanswered clear or write, so the outcome covers the whole table. Each write
// is counted as exactly one of confirmed, unanswered or unconfirmed; an unanswered clear adds one
// more to `unanswered`. Progress gets the clear first, as index -1.
XflashOutcome UploadXflash(std::span<const uint16_t> table, const XflashProgress& progress)
{
    XflashOutcome out;
    const SignalHold hold;
    out.cleared = ClearXflash();
    out.unanswered += out.cleared ? 0 : 1;
    if (progress)
        progress(XflashStep{-1, 0, 0, out.cleared, out.cleared});
    // Whole writes only: a table that is not a multiple of eight words loses its tail.
    const int words = static_cast<int>(table.size()) / kXflashWordsPerWrite * kXflashWordsPerWrite;
    for (int index = 0; index < words; index += kXflashWordsPerWrite) {
        const XflashStep step = WriteXflashWords(table, index);
        ++out.writes;
        out.confirmed += step.confirmed ? 1 : 0;
        out.unanswered += step.answered ? 0 : 1;
        out.unconfirmed += step.answered && !step.confirmed ? 1 : 0;
        if (progress)
            progress(step);
    }
    return out;
}

std::string XflashFailureText(const XflashOutcome& o)
{
    // Unerased, the pages may keep old words under the confirmed ones.
    return std::string(o.cleared ? "X-FLASH partly written: " : "X-FLASH not cleared, partly written: ") +
           std::to_string(o.confirmed) + " of " + Counted(o.writes, "write") + " confirmed - write it again";
}

std::string XflashFailureDetail(const XflashOutcome& o)
{
    std::string detail;
    auto add = [&](int n, const char* one, const char* many) {
        if (n > 0)
            detail += (detail.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? one : many);
    };
    if (!o.cleared)
        detail = "the clear unanswered";
    // The clear is counted in `unanswered` but named separately, so it is taken out here: a count
    // of 3 with a failed clear reads "the clear unanswered, 2 writes unanswered".
    add(o.unanswered - (o.cleared ? 0 : 1), " write unanswered", " writes unanswered");
    add(o.unconfirmed, " answer naming another page or offset", " answers naming another page or offset");
    return detail;
}
