// Line check, identification of the sensor, single measurement request and table blocks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

constexpr std::string_view kTimeoutText = "Timeout-RS-232...";
constexpr const char* kAttention = "Attention !!!";

void ShowStatusBoth()
{
    ReportStatus(TextOf(szStatus));
    ReportConnStatus(TextOf(szStatus));
}

// A refused sensor (buttons dimmed) is not reported as a connection the dialog may accept.
constexpr Family kFamilies[] = {
    {"DRAV-", 0, nullptr, kServed},
    {"K-VEM-QA", 0, "Incompatible hardware detected!\nPlease use K-VEM-QA-Vovov software version!", 1},
    {"K-VEM-NX", 1, "Incompatible hardware detected!\nPlease use K-VEM-NX-Vovov software version!", 0},
    {"K-VEM-PW", 1, "Incompatible hardware detected!\nPlease use K-VEM-PW-Vovov software version!", 0},
};
constexpr Family kUnknownFamily = {"", 1, nullptr, 0};
constexpr int kVersionLen = 72;
// Four blocks of 64 words cover the 256 entries of a table.
constexpr uint16_t kBlockOffsets[] = {0, 64, 128, 192};

// Array a table selector stores into.
std::array<uint16_t, 256>& TableOfSelector(uint16_t selector)
{
    // Selectors 1 and 2 share one array, so reading either replaces what the other left.
    switch (selector) {
    case 1:
    case 2:
        return thdArrayEE;
    case 3:
        return thdArrayVLIMIT;
    default:
        return adcbuf;
    }
}

} // namespace

// Tries the rows in order and compares case-sensitively. The reference points into a constant
// table, so callers may keep it.
const Family& FamilyOf(std::string_view text)
{
    for (const Family& f : kFamilies)
        if (text.starts_with(f.prefix))
            return f;
    return kUnknownFamily;
}

bool IsServedFirmware(std::string_view text) { return FamilyOf(text).result == kServed; }

// Returns 1 when the echo carries the sync word, 0 when a frame came without it, and -1 when
// nothing came in time.
int CheckComLine(int port)
{
    CopyVarsToPP(0);
    int result = 0;
    // The echo goes to the port asked for (a scan checks ports that are not the one in use).
    const uint16_t inUse = rs232port;
    rs232port = static_cast<uint16_t>(port);
    const bool answered = Exchange(CMD_ECHO, 0, kAnyResult);
    // Put back before the outcome is looked at, so no path leaves the checked port selected.
    rs232port = inUse;
    if (!answered) {
        CopyText(szStatus, kTimeoutText);
        result = -1;
    } else if (rx_flag == 1) {
        // The sync word is taken from the raw buffer because GetRxBuf36 copies an answer into pp
        // only from byte 6 on. It may be in either of the first two words.
        pp[0] = static_cast<uint16_t>(szReadBuf[0] << 8 | szReadBuf[1]);
        pp[1] = static_cast<uint16_t>(szReadBuf[2] << 8 | szReadBuf[3]);
        const bool sync = pp[0] == 0x00AA || pp[1] == 0x00AA;
        CopyText(szStatus, sync ? "Echo Check - Line Ok!" : "read error - not sync byte 0xAA!");
        result = sync ? 1 : 0;
    }
    ShowStatusBoth();
    return result;
}

// The firmware text is 72 raw bytes, not a frame. The receive handler would take the first 36 and
// flush the rest, hence polled mode. Returns the number of bytes read, 0 when none came.
int GetVERSIONInfo()
{
    SetPolledMode();
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    SendRequest(CMD_VERSION, 0);
    ReportStatus("Waiting for firmware info ...");
    ReportConnStatus("Waiting for firmware info ...");
    const int n = ReadRawBlock(kVersionLen);
    const auto* text = reinterpret_cast<const char*>(szReadBuf.data());
    // The text may arrive without a terminator, so its length is capped one below the size of
    // szVersion.
    CopyText(szVersion, std::string_view(text, strnlen(text, szVersion.size() - 1)));
    szStatus = szVersion;
    SetFrameMode();
    // Late bytes and an old rx_flag must not pass for the answer to the next exchange.
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    return n;
}

namespace {

void StoreHardwareFrame()
{
    // The order is that of the words on the line: eleven words from byte 4, so softversion, the
    // ninth, is at byte 20. They are read from szReadBuf because pp starts at byte 6 for an answer
    // and would miss ccdtype.
    uint16_t* const fields[] = {&ccdtype, &ccdmaxpixel, &ccdresolution, &pcbtype, &ccdvirtpixel,
                                &ccdsubpixel, &ccdpixB, &ccdpixE, &softversion, &hwtype, &adcmax};
    size_t offset = 4;
    for (uint16_t* f : fields) {
        *f = static_cast<uint16_t>(szReadBuf[offset] << 8 | szReadBuf[offset + 1]);
        offset += 2;
    }
}

void SetPixelRange(uint16_t hwClass)
{
    pixB = 1;
    pixE = ccdvirtpixel;
    HWTYPE = hwClass;
}

} // namespace

// Hardware class, pixel range and full scale of the model; the row found, if any.
const ModelRow* ApplyModelTable()
{
    if (IsKnownModelClass(ccdtype)) {
        // A known class with an unknown variant keeps the previous model's class.
        const ModelRow* row = FindModelRow(ccdtype, hwtype);
        // Without a row, pixB and pixE stay as they were too.
        if (row)
            SetPixelRange(row->hwClass);
        // Only a reported 256 selects 256; any other value, 0 included, gives 1024.
        ADCMAX = adcmax == 256 ? 256 : 1024;
        return row;
    }
    // An unknown class is handled as hardware class 1 over the full pixel count.
    SetPixelRange(1);
    ADCMAX = 1024;
    return nullptr;
}

int ReadHardwareFrame()
{
    if (!Exchange(CMD_HARDWARE, 0, kAnyResult))
        CopyText(szStatus, kTimeoutText);
    // The exchange accepts any result, so a measurement or stream frame can end the wait; it must
    // not be stored as identification.
    if (rx_flag != 1)
        return 0;
    StoreHardwareFrame();
    return szReadBuf[2] == 0 && szReadBuf[3] == CMD_HARDWARE ? 1 : 0;
}

int GetHARDWAREInfo()
{
    if (ReadHardwareFrame() == 0)
        return 0;
    // The order matters: an unlisted count of 1000 is first replaced by 1024, and ApplyModelTable
    // then sets pixE from the corrected value.
    ApplyStepTable();
    ApplyModelTable();
    return 1;
}

int PushGETRAW(void (*whileOnLine)())
{
    // Cleared before the request, so a 1 afterwards shows that the receive handler decoded a frame
    // since.
    graph_flag = 0;
    if (Exchange(CMD_GETRAW, 0, 8, "Line Ok!", Flush::InAndOut, whileOnLine))
        return 8;
    if (GetInQLen(rs232port) != kPortNotOpen) // else the exchange said so
        ReportStatus("Timeout RS232-Line!");
    stop_flag = 1;
    return 0;
}

// Needs polled mode, which ReadTableBlocks sets; with the handler installed, the 128-byte answer
// would be cut up as frames. Returns 1 only when exactly 128 bytes came.
int ReadData64(uint16_t offset, uint16_t selector)
{
    parameter.command = CMD_READ64;
    FlushOutQ(rs232port);
    FlushInQ(rs232port);
    // Built by hand: word 0 is the selector and bytes 34-35 keep the previous request's word.
    const uint16_t head[] = {parameter.startWord, CMD_READ64, offset, selector};
    for (size_t i = 0; i < std::size(head); ++i) {
        szWriteBuf[2 * i] = static_cast<uint8_t>(head[i] >> 8);
        szWriteBuf[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xFF);
    }
    std::fill(szWriteBuf.begin() + 8, szWriteBuf.begin() + 34, 0);
    WriteFrame();

    static const char* const kWaitTexts[] = {
        "Waiting for Data[64] Block 0 ...", "Waiting for Data[64] Block 1 ...",
        "Waiting for Data[64] Block 2 ...", "Waiting for Data[64] Block 3 ..."};
    // An offset other than 0, 64, 128 or 192 changes only the status text; the block is still
    // requested.
    const bool known = offset % 64 == 0 && offset <= 192;
    ReportStatus(known ? kWaitTexts[offset / 64] : "Waiting for Data[64] Block x ...");

    const int n = ReadRawBlock(128);
    int result = 0;
    const char* text = "Timeout-RS-232 while reading 64 data-words!";
    if (n == 128) {
        auto& table = TableOfSelector(selector);
        // Words that would fall beyond the table's end are dropped.
        for (size_t i = 0; i < 64 && offset + i < table.size(); ++i)
            table[offset + i] = static_cast<uint16_t>(szReadBuf[2 * i] << 8 | szReadBuf[2 * i + 1]);
        text = "Data[64] block received!";
        result = 1;
    } else if (n > 128) {
        text = "More than 64 data-words !";
    }
    ReportStatus(text);
    return result;
}

bool ReadTableBlocks(uint16_t selector)
{
    SetPolledMode();
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    bool complete = true;
    for (uint16_t offset : kBlockOffsets)
        if (!ReadData64(offset, selector)) {
            // Leaves by break, not return, so that frame mode is restored below. Blocks stored
            // before the failure remain in the table.
            complete = false;
            break;
        }
    SetFrameMode();
    return complete;
}
