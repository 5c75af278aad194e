// Measurement streaming: the RUN loop, STOP, and the two main-panel buttons.
#include "commands/gui.h"
#include "commands/record.h"
#include "link/com232.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/rollgraph.h"
#include "views/video.h"

namespace {

constexpr const char* kLineTimeoutText = "Timeout RS232-Line!";

void FlushQueues()
{
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
}

// Streaming look of the main panel: roll graph and zoom toggle instead of the video
// graph; the buttons that would start a second loop or a competing exchange are dimmed.
void EnterStreamingLook()
{
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_RAW, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_ZOOM, Attr::Visible, 1);
    for (int c : {PANEL_RUN, PANEL_VIDEO, PANEL_GET})
        SetCtrlAttribute(pPA, c, Attr::Dimmed, 1);
    SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, 1);

    SetCtrlVal(pPA, PANEL_RAM, 1);
    SetCtrlVal(pPA, PANEL_EEPROM, 0);
    SetCtrlVal(pPA, PANEL_FILE, 0);
    target = RAM;
}

// The last frame the receive handler decoded was an answer to an operation that ran inside
// the loop (SEND, TEACH, RESET): its words are parameter data, not measured values. Judged
// when the frame came: the block reads of such an operation overwrite the receive buffer.
bool LastFrameIsAnswer() { return rx_frame == 1; }

// Updates the streamed values, displays and roll-graph history (painted later, paced).
void DrawFrame()
{
    if (!LastFrameIsAnswer()) {
        CopyPPtoRAW36();
        // A frame without data (code word 0 or below) redraws the previous values; only a
        // measurement the sensor sent becomes a row of the recording.
        if (rx_measurement)
            RecordFrame();
        PlotVIDEOBarGraph();
        PlotRAWGraph();
    }
    graph_flag = 0;
    FlushQueues();
}

void RequestNextFrame()
{
    FlushQueues();
    CopyVarsToPP(0);
    FillTxBuf(CMD_GETRAW, 0, pp);
    rx_flag = 0;
    WriteFrame();
}

} // namespace

void PushRUN()
{
    EnterStreamingLook();
    stop_flag = 0;
    graph_flag = 0;
    rx_flag = 0;
    PaintNow(); // the streaming look at once, not while the first frame is on its way
    SetPaintGate(RequestOnLine);
    double t = Timer();
    PushGETRAW();

    // Take the frame in before asking again, so at most one request is outstanding; the
    // screen is repainted while the next frame is on its way. The event processing sleeps
    // until a byte or the time-out and lets STOP, SEND, TEACH and RESET run between frames.
    for (;;) {
        if (graph_flag == 1)
            DrawFrame();
        if (rx_flag == 8) {
            RequestNextFrame();
            t = Timer();
        }
        if (Timer() - t > TIMEOUT) {
            ShowStatus(kLineTimeoutText);
            stop_flag = -1;
            break;
        }
        WaitForEvents(t + TIMEOUT - Timer());
        if (stop_flag != 0 || QuitRequested())
            break;
    }

    PushSTOP();
    RecordFlush();
    rx_flag = 0;
    graph_flag = 0;
    FlushQueues();
    SetPaintGate(nullptr);
    PaintNow(); // the last frame stays on screen
}

// Painting waits while a frame is in that has not been followed by the next request, so the
// sensor never waits for the screen.
bool RequestOnLine() { return rx_flag == 0; }

void PushSTOP()
{
    SetCtrlAttribute(pPA, PANEL_VIDEO, Attr::Dimmed, 0);
    SetCtrlAttribute(pPA, PANEL_RUN, Attr::Dimmed, 0);
    SetCtrlAttribute(pPA, PANEL_GET, Attr::Dimmed, 0);
    SetCtrlAttribute(pPara2, PARA2_TEACH, Attr::Dimmed, 0);
    ShowStatus(stop_flag == -1 ? "Timeout RS232 Line!" : "Data-Transfer Stopped!");
    int mode = 0;
    GetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
    SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, mode == 0 ? 1 : 0);
    if (stop_flag == 0)
        stop_flag = 1;
}

DRAV_CALLBACK(CC_BTNRun)
{
    if (event == Event::Commit)
        PushRUN(); // returns when the stream has ended
    else if (event == Event::RightClick)
        ShowMainHelp(control);
    return 0;
}

DRAV_CALLBACK(CC_BTNStop)
{
    switch (event) {
    case Event::LeftClick:
    case Event::KeyPress:
        stop_flag = 1; // a loop running further down the stack ends at its next pass
        break;
    case Event::Commit:
        stop_flag = 1;
        PushSTOP();
        break;
    case Event::RightClick:
        ShowMainHelp(control);
        break;
    default:
        break;
    }
    return 0;
}

std::span<const CallbackEntry> RunCallbacks()
{
    static const CallbackEntry kTable[] = {
        {"CC_BTNRun", CC_BTNRun},
        {"CC_BTNStop", CC_BTNStop},
    };
    return kTable;
}
