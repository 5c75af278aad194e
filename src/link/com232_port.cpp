// Port set-up, the receive handler, the receive modes and the waits.
#include <algorithm>

#include "link/com232.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

constexpr int kEventChar = 0x55;

} // namespace

void SetFrameMode()
{
    InstallComCallback(rs232port, eventMask, FRAME_LEN, kEventChar, RX_Receive_Function, nullptr);
}

void SetPolledMode() { InstallComCallback(rs232port, 0, FRAME_LEN, kEventChar, nullptr, nullptr); }

int OpenLinePort(int port, int baudIndex, std::string_view device)
{
    const int result = OpenComConfig(port, device, BaudRateOfIndex(baudIndex), 0, 8, 1,
                                     kComQueueSize, kComQueueSize);
    if (result < 0)
        return result;
    SetComTime(port, TIMEOUT);
    FlushInQ(port);
    FlushOutQ(port);
    SetCTSMode(port, 0);
    InstallComCallback(port, eventMask, FRAME_LEN, kEventChar, RX_Receive_Function, nullptr);
    FlushInQ(port);
    FlushOutQ(port);
    return result;
}

std::string ComOpenFailureText(int port, int code)
{
    std::string text = ComErrorString(code);
    if (ComOpenCause(port) != ComCause::None && !ComErrorText(port).empty())
        text += ": " + ComErrorText(port);
    return text;
}

int InitRS232(int port, int baudIndex)
{
    const int result = OpenLinePort(port, baudIndex, "");
    // The cause may not fit szStatus; both fields show it whole.
    const std::string text = result >= 0 ? "RS232-Init successful!" : ComOpenFailureText(port, result);
    CopyText(szStatus, text);
    ReportStatus(text);
    ReportConnStatus(text);
    return result;
}

void RX_Receive_Function(int port, int events, void* /*callbackData*/)
{
    if (!(events & eventMask))
        return;
    const int n = ComRd(port, std::span(szReadBuf).first(FRAME_LEN));
    // Only a whole frame is decoded; a short read would mix in the previous frame's bytes.
    if (n == FRAME_LEN) {
        rx_flag = GetRxBuf36();
        rx_frame = rx_flag;
        rx_code = static_cast<int16_t>(szReadBuf[2] << 8 | szReadBuf[3]);
        rx_measurement = rx_code == CMD_GETRAW;
        ++rx_frames;
        graph_flag = 1;
    }
    FlushInQ(port);
}

int WriteFrame() { return ComWrt(rs232port, std::span(szWriteBuf).first(FRAME_LEN)); }

int SendRequest(uint16_t command, uint16_t argument)
{
    parameter.command = command;
    parameter.argument = argument;
    FillTxBuf(command, argument, pp);
    return WriteFrame();
}

bool AwaitRx(int awaited, double start)
{
    for (;;) {
        // Sleeps until a byte or the time-out: the frame handler runs inside.
        LinkPump(start + TIMEOUT - Timer());
        if (awaited == kAnyResult ? rx_flag != 0 : rx_flag == awaited)
            return true;
        // A quit request unwinds the wait at once instead of after the time-out.
        if (Timer() - start > TIMEOUT || LinkQuitRequested())
            return false;
    }
}

int WaitRxFull()
{
    rx_flag = 0;
    if (AwaitRx(kAnyResult, Timer()))
        return rx_flag;
    CopyText(szStatus, "Timeout-RS-232...");
    rx_flag = 0;
    return 0;
}

int ReadRawBlock(int expected)
{
    // A block is waited for on the line itself, a short stretch at a time, with the events
    // handled between stretches: a pass of the event loop for the answer alone costs as much
    // again as taking the answer in. A block that comes within a stretch (at 115200 baud)
    // leaves the events to the next exchange's wait.
    constexpr double kStretch = 0.02;
    const double start = Timer();
    for (;;) {
        const double from = Timer();
        const double stretch = std::clamp(start + TIMEOUT - from, 0.0, kStretch);
        const int queued = WaitInQLen(rs232port, expected, stretch);
        if (queued >= expected || Timer() - start > TIMEOUT)
            break;
        // A wait the line ended early (it failed, or will not wait) sleeps the rest of its
        // stretch in the event loop instead of asking again at once.
        LinkPump(queued < 0 || Timer() - from < stretch / 2 ? from + stretch - Timer() : 0.0);
        if (LinkQuitRequested())
            break;
    }
    const int waiting = std::clamp(GetInQLen(rs232port), 0, BUF_LEN);
    if (waiting == 0)
        return 0;
    return std::max(0, ComRd(rs232port, std::span(szReadBuf).first(static_cast<size_t>(waiting))));
}
