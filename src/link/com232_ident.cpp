// Line check, identification of the sensor, single measurement request and table blocks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "link/com232.h"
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
constexpr uint16_t kBlockOffsets[] = {0, 64, 128, 192};
constexpr std::chrono::microseconds kRequestSettle{500};

// Array a table selector stores into.
std::array<uint16_t, 256>& TableOfSelector(uint16_t selector)
{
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

// The served family with a firmware it supports: parameter set and stored threshold.
int IdentifyDravSensor()
{
    LinkDelay(0.05);
    if (GetHARDWAREInfo() == 0) {
        CopyText(szStatus, "Error reading HARDWARE-info!");
        return 0;
    }
    if (softversion < 310) {
        ReportMessage(kAttention, "Incompatible hardware detected!\n"
                                  "Please use K-VEM-QA-Vovov software version 3.0x !");
        CopyText(szStatus, "Please use K-VEM-QA-Vovov Version 3.0x !");
        DimmButtons(1);
        return 0; // refused: a connection attempt must not offer to accept this sensor
    }
    if (linkUi.sensorServed)
        linkUi.sensorServed();
    return 1;
}

} // namespace

const Family& FamilyOf(std::string_view text)
{
    for (const Family& f : kFamilies)
        if (text.starts_with(f.prefix))
            return f;
    return kUnknownFamily;
}

bool IsServedFirmware(std::string_view text) { return FamilyOf(text).result == kServed; }

int InitRS232DataExchange(int port)
{
    int r = CheckComLine(port);
    if (r == 1) {
        LinkDelay(0.05);
        if (GetVERSIONInfo() < kVersionLen) {
            CopyText(szStatus, "Error reading firmware-info!");
            r = 0; // not identified: nothing for a connection attempt to accept
        } else {
            const Family& family = FamilyOf(TextOf(szVersion));
            DimmButtons(family.dim);
            if (family.message)
                ReportMessage(kAttention, family.message);
            r = family.result == kServed ? IdentifyDravSensor() : family.result;
        }
    } else if (linkUi.noSensor) {
        linkUi.noSensor();
    }
    ShowStatusBoth();
    return r;
}

void DimmButtons(uint16_t dim)
{
    if (linkUi.buttonsDimmed)
        linkUi.buttonsDimmed(dim);
}

int CheckComLine(int port)
{
    CopyVarsToPP(0);
    parameter.command = CMD_ECHO;
    parameter.argument = 0;
    FillTxBuf(CMD_ECHO, 0, pp);
    FlushOutQ(port);
    FlushInQ(port);
    ComWrt(port, std::span(szWriteBuf).first(FRAME_LEN));
    rx_flag = 0;
    int result = 0;
    if (!AwaitRx(kAnyResult, Timer())) {
        CopyText(szStatus, kTimeoutText);
        result = -1;
    } else if (rx_flag == 1) {
        pp[0] = static_cast<uint16_t>(szReadBuf[0] << 8 | szReadBuf[1]);
        pp[1] = static_cast<uint16_t>(szReadBuf[2] << 8 | szReadBuf[3]);
        const bool sync = pp[0] == 0x00AA || pp[1] == 0x00AA;
        CopyText(szStatus, sync ? "Echo Check - Line Ok!" : "read error - not sync byte 0xAA!");
        result = sync ? 1 : 0;
    }
    ShowStatusBoth();
    return result;
}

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
    CopyText(szVersion, std::string_view(text, strnlen(text, szVersion.size() - 1)));
    szStatus = szVersion;
    SetFrameMode();
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    return n;
}

namespace {

void StoreHardwareFrame()
{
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

// Hardware class, pixel range and full scale of the model; the row found, if any.
const ModelRow* ApplyModelTable()
{
    if (IsKnownModelClass(ccdtype)) {
        // A known class with an unknown variant keeps the previous model's class.
        const ModelRow* row = FindModelRow(ccdtype, hwtype);
        if (row)
            SetPixelRange(row->hwClass);
        ADCMAX = adcmax == 256 ? 256 : 1024;
        return row;
    }
    SetPixelRange(1);
    ADCMAX = 1024;
    return nullptr;
}

} // namespace

int ReadHardwareFrame()
{
    parameter.command = CMD_HARDWARE;
    parameter.argument = 0;
    FillTxBuf(CMD_HARDWARE, 0, pp);
    FlushOutQ(rs232port);
    FlushInQ(rs232port);
    rx_flag = 0;
    WriteFrame();
    if (!AwaitRx(kAnyResult, Timer()))
        CopyText(szStatus, kTimeoutText);
    if (rx_flag != 1)
        return 0;
    StoreHardwareFrame();
    return szReadBuf[2] == 0 && szReadBuf[3] == CMD_HARDWARE ? 1 : 0;
}

int GetHARDWAREInfo()
{
    if (ReadHardwareFrame() == 0)
        return 0;
    const uint16_t framePixels = ccdvirtpixel; // before the step table may replace it
    ApplyStepTable();
    const ModelRow* row = ApplyModelTable();
    if (linkUi.hardwareShown)
        linkUi.hardwareShown(framePixels, row);
    return 1;
}

int PushGETRAW(void (*whileOnLine)())
{
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    parameter.command = CMD_GETRAW;
    parameter.argument = 0;
    FillTxBuf(CMD_GETRAW, 0, pp);
    graph_flag = 0;
    rx_flag = 0;
    if (WriteFrame() == FRAME_LEN)
        ReportStatus("Line Ok!");
    const double start = Timer();
    if (whileOnLine) {
        // The sensor's end takes the request in first. Work begun at once competes with it
        // where both share a processor (a sensor emulator, the driver of a USB adapter): the
        // woken reader waits behind the work, and the answer comes that much later. The
        // answer is a frame's wire time away, ample for the pause and the work.
        std::this_thread::sleep_for(kRequestSettle);
        whileOnLine();
    }
    if (AwaitRx(8, start))
        return 8;
    ReportStatus("Timeout RS232-Line!");
    stop_flag = 1;
    return 0;
}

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
            complete = false;
            break;
        }
    SetFrameMode();
    return complete;
}
