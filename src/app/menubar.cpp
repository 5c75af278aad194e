/*
 * Builds the main window's menu bar, binds the function keys, and keeps the check marks and the
 * status text at the bar's right end in step with the program. The menu callbacks are thin: they
 * flip an option, call one of the commands, or operate a panel button so that its own callback
 * does the work. State flows the other way through listeners: recording, stream figures and broker
 * changes end in ShowRecordState, which rebuilds the status text from current values. Options live
 * in globals shared with the settings file, and ShowMenuOptions copies them to the check marks.
 * InstallMainMenu has to run after the panels are loaded, because it attaches to pPA and pConn.
 */
#include "app/menubar.h"

#include <QDateTime>
#include <QtGlobal>

#include <cstdio>

#include "app/connstate.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/export.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "commands/replay.h"
#include "commands/report.h"
#include "commands/session.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"
#include "publish/mqtt.h"
#include "views/linemon.h"
#include "views/sethistory.h"

int mainMenuBar = -1;
MqttSetting mqttSetting;

// The size is repeated in the header's extern declaration, so a seventh key means changing both.
// InstallMainMenu binds each entry to its control, and the Connect menu item names F9 in its text
// by hand.
const ButtonKey kButtonKeys[6] = {
    {PANEL_RUN, "F5"}, {PANEL_STOP, "Esc"}, {PANEL_VIDEO, "F6"},
    {PANEL_GET, "F7"}, {PANEL_SEND, "F8"},  {PANEL_CONNECT, "F9"},
};

namespace {

constexpr const char* kKeysTitle = "DRAV-Vovov Keyboard shortcuts";

// Item handles, 0 until InstallMainMenu has created the items.
int recordItem = 0;
int verifyItem = 0;
int resumeItem = 0;
int commaItem = 0;
int mqttItem = 0;
// Set by ArmRun and cleared when RUN is posted, so one --run gives one start.
bool runArmed = false;

// The separator alone stands for the whole format here, which works because CommaMenu switches
// separator and decimal comma together.
bool CommaOn() { return RecordFormatSetting().separator == ';'; }

// The menu's options with a check mark, each shown from its value.
struct CheckOption {
    // A pointer, not a value: the table is set up before the menu exists, and the handle is read
    // through it at the time of use.
    int* item;
    bool (*on)();
};
// A new check option needs its line here as well as its NewCheckItem call, or its mark does not
// follow the value.
const CheckOption kCheckOptions[] = {
    {&verifyItem, [] { return verifyAfterSend; }},
    {&resumeItem, [] { return resumeStreams; }},
    {&commaItem, CommaOn},
    {&mqttItem, [] { return mqttSetting.on; }},
};

// Makes the item checkable but leaves the mark unset; ShowMenuOptions sets it from the option's
// value.
int NewCheckItem(int menu, std::string_view name, MenuCallback cb)
{
    const int item = NewMenuItem(mainMenuBar, menu, name, "", cb);
    SetMenuBarAttribute(mainMenuBar, item, MenuAttr::Checkable, 1);
    return item;
}

void ResumeMenu(int, int, void*, int)
{
    // The variable is changed first and the mark is then drawn from it, so the two agree whatever
    // the click did to the mark.
    resumeStreams = !resumeStreams;
    ShowMenuOptions();
}

// Recordings started from now on: ';' and decimal commas, for spreadsheets that read them.
void CommaMenu(int, int, void*, int)
{
    SetRecordFormat(CommaOn() ? RecordFormat{} : RecordFormat{';', true});
    ShowMenuOptions();
}

void VerifyMenu(int, int, void*, int)
{
    verifyAfterSend = !verifyAfterSend;
    ShowMenuOptions();
}

// What the right end of the menu bar says about the recording.
void ShowRecordState()
{
    // The order of the tests matters: a recording waiting for disk space can still count as
    // Recording(), so waiting is asked first, then stalled, then plain running. After a stop, an
    // error wins over the plain "Recorded" text. Stall seconds are cut, not rounded: 3.9 shows as
    // "stalled 3 s". With no recording so far the text stays empty, and the stream and broker
    // parts then go without a leading dot.
    std::string text;
    const std::string rows = Counted(RecordRows(), "row");
    if (RecordWaitingForSpace())
        text = "REC stopped by a full disk, tried again every second: " + rows + " in " + RecordPath();
    else if (Recording() && RecordStallSeconds() > 0.0)
        text = "\u25CF REC " + rows + ", stalled " + std::to_string(static_cast<long>(RecordStallSeconds())) +
               " s \u2192 " + RecordPath();
    else if (Recording())
        text = "\u25CF REC " + rows + " \u2192 " + RecordPath();
    else if (!RecordError().empty())
        text = "REC stopped by an error: " + rows + " in " + RecordPath();
    else if (!RecordPath().empty())
        text = "Recorded " + rows + " \u2192 " + RecordPath();
    // The link's health while RUN streams, beside the recording's state.
    if (!StreamFigures().empty())
        text += (text.empty() ? "" : "  \u00b7  ") + StreamFigures();
    // The broker's state while publishing, beside them.
    if (MqttRunning())
        text += (text.empty() ? "" : "  \u00b7  ") + MqttStateText();
    // The hint goes with the text only while the stream figures show trouble; otherwise an empty
    // one replaces it.
    SetMenuBarStatus(mainMenuBar, recordItem, text, StreamFiguresTroubled() ? kLineMonitorHint : "");
    SetMenuBarAttribute(mainMenuBar, recordItem, MenuAttr::Checked, Recording() ? 1 : 0);
}

// Runs on each change the recorder reports, so it compares with what it said last and speaks only
// on a difference. Messages go to stderr too, for a program running unattended.
void OnRecordChange()
{
    // Each stop said once, and a recording that goes on after a full disk said as well.
    static std::string said;
    // Whether the previous call found the recording waiting for space; the change from true to
    // false is what reveals that it goes on.
    static bool waited = false;
    if (RecordError().empty()) {
        // Once the error is gone the memory is cleared, so the same error in a later recording is
        // reported again.
        said.clear();
    } else if ((!Recording() || RecordWaitingForSpace()) && RecordError() != said) {
        // Keeps the bare error without the "tried again" suffix, because the test above compares
        // with the bare text. A full disk that later ends the recording with the same error is
        // therefore not said twice.
        said = RecordError();
        const std::string text = RecordError() + (RecordWaitingForSpace() ? " (tried again every second)" : "");
        ShowStatus(text, StatusAt::Line, Keep::Whole);
        std::fprintf(stderr, "DRAV-Vovov: %s\n", text.c_str());
    }
    // Recording() is asked as well, so that a recording stopped while it waited is not announced
    // as going on.
    if (waited && Recording() && !RecordWaitingForSpace()) {
        const std::string text = "Recording goes on after a full disk (a gap row marks the rows not kept): " + RecordPath();
        ShowStatus(text, StatusAt::Line, Keep::Whole);
        std::fprintf(stderr, "DRAV-Vovov: %s\n", text.c_str());
    }
    // Has to come after the test above, which needs the value from the previous call.
    waited = RecordWaitingForSpace();
    ShowRecordState();
}

void RecordMenu(int, int, void*, int)
{
    if (Recording()) {
        RecordStop();
        // Row count and path are read after the stop and still describe the recording just ended.
        ShowStatus("Recording stopped: " + Counted(RecordRows(), "row") + " in " + RecordPath(), StatusAt::Line,
                   Keep::Whole);
    } else {
        // The time down to the second keeps suggested names apart, and year-first order makes them
        // sort by time.
        const std::string name =
            "DRAV-record-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString() + ".csv";
        std::string path;
        if (FileSelectPopup("", name, "*.csv", "Record Measurements", FileButton::Save, false, true, true, true,
                            path) > 0)
            StartRecording(path);
        else
            ShowStatus("Recording not started!", StatusAt::Line, Keep::Whole);
    }
    // Also reached after a cancelled file dialog, where it sets the check mark back to what
    // Recording() says.
    ShowRecordState();
}

// The broker went, came back or refused us: the menu bar shows it, and a program left
// running says it on stderr too.
void OnMqttChange()
{
    // The state printed last. Connecting is passed over without being stored, so a state that
    // comes back after a reconnect attempt is not printed again; stopping resets it to Off, so the
    // next start reports afresh.
    static BrokerState said = BrokerState::Off;
    const MqttStatus st = MqttStatusNow();
    if (!MqttRunning())
        said = BrokerState::Off;
    else if (st.state != said && st.state != BrokerState::Connecting) {
        said = st.state;
        std::fprintf(stderr, "DRAV-Vovov: %s - %s\n", MqttStateText().c_str(), st.url.c_str());
    }
    ShowRecordState();
}

// Off when on; else asks for the broker's URL (the last one offered) and starts publishing.
void MqttMenu(int, int, void*, int)
{
    // Switching off leaves the URL in place, to be offered at the next switch-on.
    if (mqttSetting.on) {
        mqttSetting.on = false;
    } else {
        std::string url = mqttSetting.url.empty() ? "mqtt://127.0.0.1:1883/plant/line1/drav1" : mqttSetting.url;
        if (PromptPopup("Publish to MQTT",
                        "Broker and topic prefix, e.g. mqtt://broker:1883/plant/line3/drav1 (mqtts:// for TLS; "
                        "a user as mqtt://user@broker/...):",
                        url, 255) > 0) {
            // Parsed here just to tell the user at once what is wrong; ApplyMqttSetting parses the
            // stored text again for its own use.
            MqttTarget target;
            std::string why;
            if (ParseMqttUrl(url, target, why)) {
                // Stored after a successful parse, so a mistyped URL does not replace the last
                // good one.
                mqttSetting.url = url;
                mqttSetting.on = true;
            } else {
                MessagePopup("Publish to MQTT", "Not published: " + why);
            }
        }
    }
    // Runs after a cancel or a bad URL too: the option is then still off, nothing is started, and
    // the check marks are redrawn.
    ApplyMqttSetting();
}

void ExportVideoMenu(int, int, void*, int) { ExportVideoProfile(); }
void ReportMenu(int, int, void*, int) { ExportCommissioningReport(); }
void FreezeReferenceMenu(int, int, void*, int) { FreezeReference(); }
void LoadReferenceMenu(int, int, void*, int) { LoadReference(); }
void ClearReferenceMenu(int, int, void*, int) { ClearReference(); }
void ExportProfilesMenu(int, int, void*, int) { ExportVideoProfiles(); }
void ExportSummaryMenu(int, int, void*, int) { ExportParameterSummary(); }
// The parameter file is what SEND writes with FILE as the target.
void ExportParaFileMenu(int, int, void*, int) { SendParameterFile(); }
// The item's data is the graph's control number.
void ExportGraphMenu(int, int, void* control, int) { ExportGraph(int(reinterpret_cast<intptr_t>(control))); }
// Packs a control number into the menu item's data pointer and ExportGraphMenu unpacks it. It is
// not an address and must not be dereferenced.
void* Graph(int control) { return reinterpret_cast<void*>(intptr_t{control}); }

void QuitMenu(int, int, void*, int) { CloseProgram(); }

void OpenRecordingMenu(int, int, void*, int) { OpenReplayChosen(); }
void AnalysisMenu(int, int, void*, int) { OpenAnalysis(); }
void SetHistoryMenu(int, int, void*, int) { ShowParameterHistory(); }
void MessagesMenu(int, int, void*, int) { ShowStatusMessages(); }

void ConnectMenu(int, int, void*, int)
{
    // Tested here as well as by dimming the item, so a call that gets through during an upload
    // does nothing.
    if (!UploadRunning())
        OperateCtrl(pPA, PANEL_CONNECT);
}
// Opens the connection dialog as CONNECT does and scans there.
void ScanMenu(int, int, void*, int)
{
    if (UploadRunning())
        return;
    // CONNECT comes first because the scan reports its progress in the dialog that this opens.
    OperateCtrl(pPA, PANEL_CONNECT);
    OperateCtrl(pConn, CONN_SCAN);
}

void HelpMenu(int, int, void*, int) { MessagePopup("DRAV-Vovov Help", HelpText()); }
void AboutMenu(int, int, void*, int) { MessagePopup("About DRAV-Vovov", AboutText()); }
// A window beside the program, not a modal box: a stream goes on while it is read.
void KeysMenu(int, int, void*, int) { ShowTextWindow(kKeysTitle, KeyboardShortcutsText()); }

void StartRun(void*)
{
    // Asked again because quitting may have been requested between the posting and this call.
    if (!QuitRequested())
        OperateCtrl(pPA, PANEL_RUN);
}

} // namespace

bool StartRecording(const std::string& path)
{
    std::string error;
    // On failure RecordStart leaves the reason in error, which goes into the status line with the
    // path. A warning does not prevent the start; it is added in brackets to the success message.
    const bool ok = RecordStart(path, error);
    const std::string started =
        RecordWarning().empty() ? "Recording to " + path : "Recording to " + path + " (" + RecordWarning() + ")";
    ShowStatus(ok ? started : "Recording not started: " + error + " - " + path, StatusAt::Line, Keep::Whole);
    ShowRecordState();
    return ok;
}

void ApplyMqttSetting()
{
    if (!mqttSetting.on) {
        // The message appears when something was really stopped, so applying a setting that is
        // already off stays silent.
        if (MqttRunning()) {
            MqttStop();
            ShowStatus("Publishing to MQTT stopped", StatusAt::Line, Keep::Whole);
        }
        ShowMenuOptions();
        ShowRecordState();
        return;
    }
    // Both the URL parser and the password file reader report through why, and MqttStart is
    // reached only while it is empty.
    MqttConfig c;
    std::string why;
    if (ParseMqttUrl(mqttSetting.url, c.target, why) && !c.target.user.empty()) {
        if (mqttSetting.passwordFile.empty())
            c.password = MqttPasswordFromEnvironment();
        else
            ReadMqttPasswordFile(mqttSetting.passwordFile, c.password, why);
    }
    c.caFile = c.target.tls ? mqttSetting.caFile : std::string();
    c.caFileOption = "a CA file ([MQTT] CA file in the settings)";
    c.clientName = "DRAV-Vovov";
    if (why.empty() && MqttStart(c, why)) {
        ShowStatus("Publishing to " + MqttUrlText(c.target), StatusAt::Line, Keep::Whole);
    } else {
        // Turned off before ShowMenuOptions below, so the check mark clears; the URL stays for
        // another try.
        mqttSetting.on = false;
        ShowStatus("Not publishing to MQTT: " + why, StatusAt::Line, Keep::Whole);
        std::fprintf(stderr, "DRAV-Vovov: not publishing to MQTT: %s\n", why.c_str());
    }
    ShowMenuOptions();
    ShowRecordState();
}

void ShowMenuOptions()
{
    for (const CheckOption& o : kCheckOptions)
        SetMenuBarAttribute(mainMenuBar, *o.item, MenuAttr::Checked, o.on() ? 1 : 0);
}

void ArmRun(bool on) { runArmed = on; }

// With softversion still 0 the request stays armed and a later call can use it. The first call
// with a non-zero version posts RUN once, and further calls do nothing.
void RunWhenIdentified()
{
    if (!runArmed || softversion == 0)
        return;
    // Cleared before posting, so a second identification cannot queue another RUN.
    runArmed = false;
    PostDeferredCall(StartRun, nullptr); // RUN's loop runs from the event loop, not from here
}

void InstallMainMenu()
{
    mainMenuBar = NewMenuBar(pPA);
    // Without a menu bar the function keys and listeners below are not installed either.
    if (mainMenuBar < 0)
        return;
    const int file = NewMenu(mainMenuBar, "&File");
    recordItem = NewMenuItem(mainMenuBar, file, "&Record...", "Ctrl+R", RecordMenu);
    SetMenuBarAttribute(mainMenuBar, recordItem, MenuAttr::Checkable, 1);
    commaItem = NewCheckItem(file, "Record with ';' and &decimal comma", CommaMenu);
    NewMenuItem(mainMenuBar, file, "&Open Recording...", "Ctrl+O", OpenRecordingMenu);
    const int exp = NewSubMenu(mainMenuBar, file, "&Export");
    NewMenuItem(mainMenuBar, exp, "&Video Profile as CSV...", "", ExportVideoMenu);
    NewMenuItem(mainMenuBar, exp, "&Roll Graph as Image...", "", ExportGraphMenu, Graph(PANEL_ROLLGRAPH));
    NewMenuItem(mainMenuBar, exp, "Video &Graph as Image...", "", ExportGraphMenu, Graph(PANEL_VIDEOGRAPH));
    NewMenuItem(mainMenuBar, exp, "&Bar Graph as Image...", "", ExportGraphMenu, Graph(PANEL_BARGRAPH));
    NewMenuSeparator(mainMenuBar, exp);
    NewMenuItem(mainMenuBar, exp, "&Parameter File...", "", ExportParaFileMenu);
    NewMenuItem(mainMenuBar, exp, "Parameter &Summary...", "", ExportSummaryMenu);
    NewMenuItem(mainMenuBar, file, "Commissioning re&port...", "", ReportMenu);
    NewMenuSeparator(mainMenuBar, file);
    NewMenuItem(mainMenuBar, file, "&Quit", "Ctrl+Q", QuitMenu);

    const int sensor = NewMenu(mainMenuBar, "&Sensor");
    // The keys belong to the CONNECT button; the menu only names them.
    // Both talk to the sensor: dimmed while an X-FLASH upload runs.
    AddUploadMenuItem(mainMenuBar, NewMenuItem(mainMenuBar, sensor, "&Connect...\tF9", "", ConnectMenu));
    AddUploadMenuItem(mainMenuBar, NewMenuItem(mainMenuBar, sensor, "&Scan...", "", ScanMenu));
    NewMenuItem(mainMenuBar, sensor, "Parameter &history...", "", SetHistoryMenu);
    NewMenuSeparator(mainMenuBar, sensor);
    verifyItem = NewCheckItem(sensor, "&Verify after SEND", VerifyMenu);
    resumeItem = NewCheckItem(sensor, "&Resume streams after a time-out", ResumeMenu);
    mqttItem = NewCheckItem(sensor, "&Publish to MQTT...", MqttMenu);
    // Placed after the last of the four check items, since an item not yet created would still
    // have handle 0.
    ShowMenuOptions();

    const int video = NewMenu(mainMenuBar, "&Video");
    NewMenuItem(mainMenuBar, video, "&Freeze reference", "", FreezeReferenceMenu);
    NewMenuItem(mainMenuBar, video, "&Load reference...", "", LoadReferenceMenu);
    NewMenuItem(mainMenuBar, video, "&Clear reference", "", ClearReferenceMenu);
    NewMenuSeparator(mainMenuBar, video);
    NewMenuItem(mainMenuBar, video, "&Export profiles...", "", ExportProfilesMenu);

    const int view = NewMenu(mainMenuBar, "Vie&w");
    NewMenuItem(mainMenuBar, view, "&Analysis...", "Ctrl+H", AnalysisMenu);
    NewMenuItem(mainMenuBar, view, "&Line monitor", "", [](int, int, void*, int) { OpenLineMonitor(); });
    // The handle is kept for InstallConnectionState at the end.
    const int messages = NewMenuItem(mainMenuBar, view, "Status &messages...", "", MessagesMenu);

    const int help = NewMenu(mainMenuBar, "&Help");
    NewMenuItem(mainMenuBar, help, "DRAV-Vovov &Help", "F1", HelpMenu);
    NewMenuItem(mainMenuBar, help, "&Keyboard shortcuts", "", KeysMenu);
    NewMenuItem(mainMenuBar, help, "&About DRAV-Vovov", "", AboutMenu);

    for (const ButtonKey& k : kButtonKeys)
        SetCtrlShortcut(pPA, k.control, k.keys);
    // Esc is also the key of STOP, but that binding belongs to the main panel and this one to the
    // dialog.
    SetCtrlShortcut(pConn, CONN_DISCARD, "Esc"); // the dialog closes with Esc as with Discard
    InstallAnalysisEntry();
    // The listeners are set once recordItem exists, because each of them ends in ShowRecordState,
    // which writes to that item.
    SetRecordListener(OnRecordChange);
    SetStreamFiguresListener(ShowRecordState);
    SetMqttListener(OnMqttChange);
    ShowRecordState();
    InstallConnectionState(messages);
}

// The main window's keys are read from the panel when the text is built, so a changed binding
// appears by itself. The lines below them are fixed text and have to be kept in step by hand.
std::string KeyboardShortcutsText()
{
    std::string text = "In the main window:\n";
    for (const KeyUse& k : WindowKeys(pPA))
        text += "  " + k.keys + "\t" + k.what + "\n";
    text += "  Alt+letter\tOpens the menu with that underlined letter\n"
            "  Space, Enter\tOn the button with the focus: as a click (on STOP, during RUN or VIDEO: ends "
            "the stream)\n"
            "  Esc\tCloses a help box (right click on a control); it then stops nothing\n\n"
            "In the connection dialog:\n"
            "  Esc\tDiscard (closes the dialog, the settings as they were)\n\n"
            "In the Analysis window and in the windows of texts:\n"
            "  Esc, Ctrl+W\tClose the window\n"
            "  The main window's keys above (Esc excepted) work in the Analysis window too.\n\n"
            "During RUN or VIDEO, a key a menu, a shortcut, a help box or a dialog takes does not reach STOP; "
            "any other key pressed on STOP ends the stream.";
    return text;
}

// Uses the same key list as KeyboardShortcutsText, so it too must be built after InstallMainMenu
// to show the keys bound there.
std::string HelpText()
{
    std::string keys;
    for (const KeyUse& k : WindowKeys(pPA))
        keys += "  " + k.keys + "\t" + k.what + "\n";
    return "DRAV-Vovov is the PC front end of the DRAV optical edge sensor on a serial line.\n\n"
           "RUN streams the measured position into the roll graph and the bar graph, STOP ends it. "
           "VIDEO shows the CCD video profile with its threshold. GET and SEND read and write the "
           "parameter set from and to RAM, EEPROM or a parameter file, as RAM, EEPROM and FILE "
           "choose. CONNECT sets the serial port and baud rate. A right click on a control shows "
           "its help.\n\n"
           "Keys (all of them: Help > Keyboard shortcuts):\n" + keys +
           "  (Record again: stop. Analysis also opens with a double click on the roll graph.)\n\n"
           "Without a sensor: start with --simulate (a virtual sensor on a pseudo-terminal).\n"
           "A real sensor: COM port N is /dev/ttyS<N-1> (COMN on Windows); bind another device "
           "with --port N=DEVICE, e.g. --port 1=/dev/ttyUSB0.\n"
           "Unattended: --run starts RUN once the sensor is identified, --record FILE records "
           "from then on; SIGTERM ends both with the file complete.\n"
           "Settings are kept in DRAV-Vovov.ini beside the program, or in the user's "
           "configuration directory when that is not writable.";
}

std::string AboutText()
{
    // qVersion gives the version of the Qt library loaded at run time, which can differ from the
    // one the program was built with.
    return std::string(TextOf(szSoftName)) + " " + std::string(TextOf(szSoftVersion)) + "\n" +
           std::string(TextOf(szSoftBuild)) + "\n\nPC front end of the DRAV optical edge sensor.\n"
           "Qt " + qVersion();
}
