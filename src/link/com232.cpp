/*
 * Defines the link's shared buffers and state with their start values, resets most of that state
 * on request, and maps baud-rate indexes to rates and error codes to texts. The receive handler
 * and the waits work directly on these globals, so a reset during an exchange would wipe the
 * rx_flag a wait is looking for.
 */
#include "link/com232.h"

#include <algorithm>
#include <iterator>

#include "platform/serial.h"

std::array<uint8_t, BUF_LEN> szWriteBuf{};
std::array<uint8_t, BUF_LEN> szReadBuf{};
std::array<uint16_t, 16> pp{};

uint16_t rs232port = 1;
uint16_t rs232baudrate = 1;
int rx_flag = 0;
int rx_frame = 0;
int16_t rx_code = 0;
bool rx_measurement = false;
uint32_t rx_frames = 0;
int graph_flag = 0;
int src_flag = 0;
int stop_flag = 1;

uint16_t Ledge = 0, Redge = 0, Mvalue = 0, diagstate = 0, edcnt = 0, mvstart = 0, mvend = 0,
         anaPTrig = 0, anaMax = 0, anaMin = 0, instate = 0, videoMax = 1, dynthd = 0;
uint32_t umValue = 0;

Text72 szVersion{};
uint16_t softversion = 0, ccdtype = 0, ccdmaxpixel = 1024, ccdresolution = 0, pcbtype = 101,
         ccdvirtpixel = 4096, ccdsubpixel = 0, ccdpixB = 0, ccdpixE = 0, hwtype = 80, adcmax = 0,
         HWTYPE = 0, ADCMAX = 255, pixB = 1, pixE = 1024;
// Sample i lies at 4 * i, so the 256 samples run from 0 to 1020 within the initial 1024 pixels.
std::array<double, 256> xArray = [] {
    std::array<double, 256> x{};
    for (int i = 0; i < 256; ++i)
        x[i] = 4.0 * i;
    return x;
}();
std::array<uint16_t, 256> adcbuf{}, thdArray{}, thdArrayDYN{}, thdArrayEE{}, thdArrayVLIMIT{};

// Repeats the initial values above by hand, so a changed default has to be changed in both places.
// stop_flag, rx_frames, the byte buffers, adcbuf, the threshold arrays and measured values such as
// Ledge keep what they hold.
void InitLinkVars()
{
    rs232port = 1;
    rs232baudrate = 1;
    rx_flag = 0;
    rx_frame = 0;
    rx_code = 0;
    rx_measurement = false;
    graph_flag = 0;
    src_flag = 0;
    videoMax = 1;
    dynthd = 0;
    anaPTrig = 0;
    szVersion.fill('\0');
    softversion = 0;
    ccdtype = 0;
    ccdmaxpixel = 1024;
    ccdresolution = 0;
    pcbtype = 101;
    ccdvirtpixel = 4096;
    ccdsubpixel = 0;
    ccdpixB = 0;
    ccdpixE = 0;
    hwtype = 80;
    adcmax = 0;
    HWTYPE = 0;
    ADCMAX = 255;
    pixB = 1;
    pixE = 1024;
    for (int i = 0; i < 256; ++i)
        xArray[i] = 4.0 * i;
}

namespace {

constexpr long kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

struct ComError {
    int code;
    const char* text;
};
constexpr ComError kComErrors[] = {
    {kUnknownSystemError, "Unknown system error"},
    {kInvalidPortNum, "Invalid port number"},
    {kPortNotOpen, "Port is not open"},
    {kUnknownIOError, "Unknown I/0 error"},
    {kNoPortFound, "No serial port found"},
    {kCannotOpenPort, "Cannot open port"},
    {kInvalidParameter, "Invalid parameter"},
    {kTimeOutErr, "Timeout"},
};

} // namespace

long BaudRateOfIndex(int index)
{
    return index >= 0 && index < static_cast<int>(std::size(kBaudRates)) ? kBaudRates[index] : 19200;
}

// A rate outside the table gives index 1, the same 19200 that BaudRateOfIndex falls back to: 57600
// gives 3, 14400 gives 1.
int BaudIndexOfRate(long rate)
{
    const auto* it = std::find(std::begin(kBaudRates), std::end(kBaudRates), rate);
    return it == std::end(kBaudRates) ? 1 : static_cast<int>(it - std::begin(kBaudRates));
}

const char* ComErrorString(int code)
{
    for (const ComError& e : kComErrors)
        if (e.code == code)
            return e.text;
    return "RS-232 error!";
}

