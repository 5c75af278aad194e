// Port set-up, the receive handler, the receive modes and the waits.
#include <algorithm>

#include "app/uir.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

constexpr int kEventChar = 0x55;

} // namespace

void SetFrameMode()
{
    InstallComCallback(rs232port, eventMask, FRAME_LEN, kEventChar, RX_Receive_Function, nullptr);
}

void SetPolledMode() { InstallComCallback(rs232port, 0, FRAME_LEN, kEventChar, nullptr, nullptr); }

int InitRS232(int port, int baudIndex)
{
    SetCtrlVal(pPA, PANEL_COMPORT, port);
    const int result = OpenComConfig(port, "", BaudRateOfIndex(baudIndex), 0, 8, 1, kComQueueSize,
                                     kComQueueSize);
    if (result >= 0) {
        SetComTime(port, TIMEOUT);
        FlushInQ(port);
        FlushOutQ(port);
        SetCTSMode(port, 0);
        InstallComCallback(port, eventMask, FRAME_LEN, kEventChar, RX_Receive_Function, nullptr);
        FlushInQ(port);
        FlushOutQ(port);
        CopyText(szStatus, "RS232-Init successful!");
    } else {
        CopyText(szStatus, ComErrorString(result));
    }
    ShowStatusLine(TextOf(szStatus));
    ShowConnStatus(TextOf(szStatus));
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
        WaitForEvents(start + TIMEOUT - Timer());
        if (awaited == kAnyResult ? rx_flag != 0 : rx_flag == awaited)
            return true;
        // A quit request unwinds the wait at once instead of after the time-out.
        if (Timer() - start > TIMEOUT || QuitRequested())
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
    const double start = Timer();
    for (;;) {
        WaitForEvents(start + TIMEOUT - Timer());
        if (GetInQLen(rs232port) >= expected || Timer() - start > TIMEOUT || QuitRequested())
            break;
    }
    const int waiting = std::clamp(GetInQLen(rs232port), 0, BUF_LEN);
    if (waiting == 0)
        return 0;
    return std::max(0, ComRd(rs232port, std::span(szReadBuf).first(static_cast<size_t>(waiting))));
}
