// Measurement streaming: the RUN loop, STOP, and the two main-panel buttons.
#include "commands/gui.h"
#include "commands/record.h"
#include "commands/session.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "publish/mqtt.h"
#include "views/held.h"
#include "views/rollgraph.h"
#include "views/video.h"


#include <cstdio>
#include <string>

bool resumeStreams = false;
bool unattendedStreams = false;

namespace {

constexpr const char* kLineTimeoutText = "Timeout RS232-Line!";

// The link's health since the stream started, for the line field.
struct Health {
    double start = 0.0, lastShown = 0.0;
    long frames = 0, timeouts = 0;
    uint32_t framesAtStart = 0;
};
Health health;
std::string streamFigures;           // what ShowHealth said last; empty between streams
bool streamTroubled = false;         // a time-out or a bad frame among them
void (*figuresListener)() = nullptr;
// Why the stream ended, when the status after the stop must say more than the Parts' text.
std::string endNote;

void ShowHealth(double now)
{
    health.lastShown = now;
    const double seconds = now - health.start;
    const double rate = seconds > 0.0 ? health.frames / seconds : 0.0;
    // A frame costs a 36-byte request and a 36-byte answer, 10 bits a byte.
    const double load = rate * 720.0 / static_cast<double>(LineBaudRate());
    const long bad = static_cast<long>(rx_frames - health.framesAtStart) - health.frames;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f frames/s, %.0f %% of the line, ", rate, load * 100.0);
    streamFigures = text + Counted(health.timeouts, "time-out") + ", " + Counted(bad < 0 ? 0 : bad, "bad frame");
    streamTroubled = health.timeouts > 0 || bad > 0;
    MqttPublishHealth({health.frames, health.timeouts, bad < 0 ? 0 : bad, seconds, rate, load});
    if (figuresListener)
        figuresListener();
}

void ClearHealth()
{
    streamFigures.clear();
    streamTroubled = false;
    if (figuresListener)
        figuresListener();
}

// What identifies the sensor a stream started with: a stream resumes only with the same one.
struct Signature {
    std::string firmware;
    std::array<uint16_t, 11> hardware{};
    bool operator==(const Signature&) const = default;
};

Signature SignatureNow()
{
    return {std::string(TextOf(szVersion)),
            {ccdtype, ccdmaxpixel, ccdresolution, pcbtype, ccdvirtpixel, ccdsubpixel, ccdpixB, ccdpixE, softversion,
             hwtype, adcmax}};
}

bool DeviceThere(const std::string& device)
{
    // A network line has no node: it is gone when its connection ended, and there again to
    // be connected to once the port is closed.
    if (IsTcpAddress(device))
        return !ComLineGone(rs232port);
    return ComDevicePresent(device);
}

// Waits `seconds` with the events handled; false when STOP or a quit came meanwhile.
bool PauseUnlessStopped(double seconds)
{
    const double until = Timer() + seconds;
    while (Timer() < until && stop_flag == 0 && !QuitRequested())
        WaitForEvents(until - Timer());
    return stop_flag == 0 && !QuitRequested();
}

void ShowStall(const std::string& what, double since)
{
    const double stalled = Timer() - since;
    char text[64];
    std::snprintf(text, sizeof text, "Stream stalled %.0f s: ", stalled);
    ShowStatus(text + what, StatusAt::Line, Keep::Whole);
    RecordStall(stalled);
}

Signature streamSensor; // the sensor the running stream started with

// A stream that got no frame in time: the line and the sensor are checked until the same
// sensor answers (true: go on, the gap marked in the recording), another sensor answers, or
// STOP ends it (false). A device that is gone is reopened when it is back under its name.
bool RecoverStream(const Signature& started, double since)
{
    const std::string device = ComPortDevice(rs232port);
    const int baud = BaudIndexOfRate(LineBaudRate()); // the stream's rate, whatever the settings name
    for (;;) {
        if (!DeviceThere(device)) {
            CloseCom(rs232port);
            ShowStall("device unplugged: " + device, since);
            if (!PauseUnlessStopped(0.5))
                return false;
            continue;
        }
        ShowStall("checking the line and the sensor ...", since);
        CloseCom(rs232port);
        if (OpenLinePort(rs232port, baud, "") >= 0) {
            const Identification id = IdentifySensor(rs232port);
            if (id.outcome == Identity::Served && SignatureNow() == started) {
                const double stalled = Timer() - since;
                RecordGap(); // the gap row comes with the next frame: one however often this ran
                SessionGap();
                char text[64];
                std::snprintf(text, sizeof text, "Stream resumed after %.1f s", stalled);
                ShowStatus(text, StatusAt::Line, Keep::Whole);
                return true;
            }
            if (id.outcome == Identity::Served || id.outcome == Identity::Refused) {
                endNote = "Another sensor answered (" + std::string(TextOf(szVersion)) + "): stream stopped";
                RecordStall(0.0);
                stop_flag = -1;
                return false;
            }
        }
        ShowStall("no answer from " + device, since);
        if (!PauseUnlessStopped(1.0))
            return false;
    }
}

void FlushQueues()
{
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
}

// Streaming look of the main panel: roll graph and zoom toggle instead of the video
// graph; the buttons that would start a second loop or a competing exchange are dimmed.
void EnterStreamingLook()
{
    ShowRollGraph();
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
        if (rx_measurement) {
            NoteLiveFrame();
            RecordFrame();
            SessionFrame();
            ++health.frames;
            MqttPublishMeasurement(health.frames); // only enqueues: the network is another thread's
        }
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

const std::string& StreamFigures() { return streamFigures; }
bool StreamFiguresTroubled() { return streamTroubled; }
void SetStreamFiguresListener(void (*listener)()) { figuresListener = listener; }

void NoteStreamSensor() { streamSensor = SignatureNow(); endNote.clear(); }

bool BridgeStreamGap(double since) { return RecoverStream(streamSensor, since); }

const std::string& StreamEndNote() { return endNote; }

void PushRUN()
{
    EnterStreamingLook();
    stop_flag = 0;
    graph_flag = 0;
    rx_flag = 0;
    PaintNow(); // the streaming look at once, not while the first frame is on its way
    SetPaintGate(RequestOnLine);
    double t = Timer();
    NoteStreamSensor();
    const Signature started = streamSensor;
    health = Health{};
    health.start = health.lastShown = t;
    health.framesAtStart = rx_frames;
    const bool answered = PushGETRAW() == 8;
    if (!answered && GetInQLen(rs232port) == kPortNotOpen) {
        // Nothing to wait for: the stream ends at once and says why, not "Timeout".
        endNote = ComErrorString(kPortNotOpen);
        stop_flag = -1;
    } else if (!answered && ResumeAfterTimeout() && stop_flag == 1 && !QuitRequested()) {
        // The first request went unanswered: bridged like any later one.
        stop_flag = 0;
        ++health.timeouts;
        if (RecoverStream(started, t)) {
            RequestNextFrame();
            t = Timer();
        }
    }

    // Take the frame in before asking again, so at most one request is outstanding; the
    // screen is repainted while the next frame is on its way. The event processing sleeps
    // until a byte or the time-out and lets STOP, SEND, TEACH and RESET run between frames.
    while (endNote.empty()) {
        if (graph_flag == 1)
            DrawFrame();
        if (rx_flag == 8) {
            RequestNextFrame();
            t = Timer();
            if (t - health.lastShown >= 1.0)
                ShowHealth(t);
        }
        if (Timer() - t > TIMEOUT) {
            ++health.timeouts;
            if (!ResumeAfterTimeout()) {
                ShowStatus(kLineTimeoutText);
                stop_flag = -1;
                // A time-out because the device went away is said as such.
                if (const std::string device = ComPortDevice(rs232port); !DeviceThere(device))
                    endNote = "device unplugged: " + device;
                break;
            }
            // Unattended: the gap is bridged, not the end of the recording.
            if (!RecoverStream(started, t))
                break;
            RequestNextFrame();
            t = Timer();
        }
        WaitForEvents(t + TIMEOUT - Timer());
        if (stop_flag != 0 || QuitRequested())
            break;
    }
    RecordStall(0.0);
    SessionGap();

    PushSTOP();
    ClearHealth();
    if (!endNote.empty())
        ShowStatus(endNote, StatusAt::Line, Keep::Whole);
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

bool ResumeAfterTimeout() { return resumeStreams || unattendedStreams; }

namespace {
bool (*lineOpener)() = nullptr;
}
void SetLineOpener(bool (*opener)()) { lineOpener = opener; }
bool OpenLineIfNeeded() { return !lineOpener || lineOpener(); }

void PushSTOP()
{
    MarkDisplaysHeld(true);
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
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::Commit && OpenLineIfNeeded())
        PushRUN(); // returns when the stream has ended
    else if (event == Event::RightClick)
        ShowMainHelp(control);
    return 0;
}

DRAV_CALLBACK(CC_BTNStop)
{
    if (RefusedDuringUpload(event)) // its stop would undim the buttons the upload dimmed
        return 1;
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

void ShowRollGraph()
{
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_RAW, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_ZOOM, Attr::Visible, 1);
}
