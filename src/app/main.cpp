#include "app/main.h"

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFileInfo>

#include "app/appini.h"
#include "app/conndialog.h"
#include "app/mainpanel.h"
#include "app/menubar.h"
#include "analysis/sets.h"
#include "app/portlist.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "commands/record.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/inifile.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "publish/mqtt.h"
#include "platform/ui.h"
#include "sim/sim.h"
#include "views/held.h"
#include "views/rollgraph.h"
#include "views/unsent.h"

// InitVars first puts the program's own directory into dir_name and then replaces it with the
// settings directory, so the value is final only after InitVars has run.
std::string dir_name, appini_pathname;
int textIDver = 0;
uint16_t rs232portOld = 1, rs232baudrateOld = 1;

namespace {

// Serves as the software name label and as the first part of the window title, where ShowLineInUse
// adds the line.
constexpr const char* kProgramName = "DRAV-Vovov";

constexpr const char* kAppIniFile = "DRAV-Vovov.ini";

// The virtual sensor started by --simulate; lives as long as the program.
std::unique_ptr<VirtualSensor> simSensor;

// The panel is held by address because the tables are built before LoadPanels has run. Reading the
// handle through the pointer in InitGUI gives the loaded panel; a copy taken here would be stale.
struct ToolTip {
    int* panel;
    int control;
    const char* text;
};

// InitGUI walks this table once. A new control needs a row with the panel it really sits on, since
// control ids are looked up within that panel.
const ToolTip kMainToolTips[] = {
    {&pPA, PANEL_RUN, "Start serial rs-232 measurement-value-transfer..."},
    {&pPA, PANEL_STOP, "Stop serial rs-232 transfer..."},
    {&pPA, PANEL_VIDEO, "Start serial rs-232 ccd-video-data-transfer..."},
    {&pPA, PANEL_SEND, "Save actual parameter to hardware..."},
    {&pPA, PANEL_GET, "Read actual parameter from hardware..."},
    {&pPA, PANEL_TOGG_PARA1, "Show general parameter set I"},
    {&pPA, PANEL_TOGG_PARA2, "Show general parameter set II"},
    {&pPA, PANEL_TOGG_DIAG, "Show sensor-diagnostics panel"},
    {&pPA, PANEL_TOGG_CALIB, "Show calibration panel"},
    {&pPA, PANEL_RAM, "Set source/target of data transfer to RAM memory"},
    {&pPA, PANEL_EEPROM, "Set source/target of data transfer to nonvolatile EEPROM memory"},
    {&pPA, PANEL_FILE, "Set source/target of data transfer to DATA-FILE transfer"},
    {&pPA, PANEL_CONNECT, "Open connect window for serial-data-transfer"},
    {&pPA, PANEL_EBEG, "Set pixel-value of evaluation-begin"},
    {&pPA, PANEL_EEND, "Set pixel-value of evaluation-end"},
    {&pPara1, PARA1_EVALMODE, "Select evaluation mode at hardware"},
    {&pPara1, PARA1_TOLUP, "Set upper tolerance-limit [pixel]"},
    {&pPara1, PARA1_TOLLO, "Set lower tolerance-limit [pixel]"},
    {&pPara1, PARA1_TRIGMODE, "Select mode for external input IN0"},
    {&pPara1, PARA1_POLARITY, "Select output polarity of OUT0 and OUT1"},
    {&pPara1, PARA1_AVERAGE, "Select size of average-ring-buffer"},
    {&pPara1, PARA1_ANAMODE, "Set analog-output mode"},
    {&pPara1, PARA1_ZOOMMODE, "Set zoom mode for analog-output"},
    {&pPara2, PARA2_POWER, "Set the laser power at transmitter"},
    {&pPara2, PARA2_VTHD, "Set the video-threshold at ccd receiver"},
    {&pPara2, PARA2_FILTER, "Activate digital-filtering of video-signal"},
    {&pPara2, PARA2_VTHDMODE, "Set video-threshold mode"},
    {&pPara2, PARA2_SAVETHD, "Refresh AUTO video-threshold"},
    {&pPara2, PARA2_TEACH, "Activate teach-procedure at sensor"},
    {&pPara2, PARA2_TEACHVALUE, "Num. edit field for pixel teach-value"},
};

// Diagnostics tips; firmware before V3.22 gets the "not supported" ending.
const ToolTip kDiagToolTips[] = {
    {&pDiag, DIAG_PTRIG_MODE, "Set working mode of paper-trigger-sensor"},
    {&pDiag, DIAG_PTRIG_THD, "Set FIX threshold for paper-trigger-sensor"},
    {&pDiag, DIAG_PTRIG_AUTOTHD, "Actual auto-threshold value of paper-trigger-sensor"},
    {&pDiag, DIAG_PTRIG_VALUE, "Actual analog-value of paper-trigger-sensor"},
    {&pDiag, DIAG_VLOWLIMIT, "Slider to preset lo-limit for video-signal-height-check"},
    {&pDiag, DIAG_CHECK_VLOW, "Activate/deactivate video-signal-height check if no paper present"},
    {&pDiag, DIAG_CHECK_EDGE, "Activate/deactivate edge-check if no paper present"},
};
// InitGUI appends this to each diagnostics tip when softversion is below 322. A sensor that never
// answered leaves 0, which is below 322 too, so the ending also appears then.
constexpr const char* kOldFirmwareSuffix = ", not supported in firmware V3.21";

// Converts the two pixel tolerances with the slope of the parameter set and shows them on the main
// panel. With a slope of 10240 and an upper tolerance of 100, the field shows 10240 * 100 /
// 1024000 = 1.0.
void SetTolerancesMM()
{
    // The unsigned cast keeps the factor from being negative, and holding it as a double means the
    // products below are floating point and cannot overflow an integer.
    const double slope = static_cast<uint32_t>(parameter.umSlope);
    SetCtrlVal(pPA, PANEL_TOLUP_MM, slope * parameter.upperTolerance / 1024000.0);
    SetCtrlVal(pPA, PANEL_TOLLO_MM, slope * parameter.lowerTolerance / 1024000.0);
}

// Draws the teach value, the evaluation window and the tolerance band from the parameter set, so
// it has to run after the settings are read.
void InitBarGraph()
{
    // The old band is removed first; otherwise a further call would draw the new one over it.
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    // The cursor numbers are a convention shared with EdgeEvent in the main panel code, which
    // moves cursor 2 for the begin and cursor 3 for the end of evaluation.
    SetGraphCursor(pPA, PANEL_BARGRAPH, 1, parameter.teachValue, 1.0);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 2, parameter.evalBegin, 1.0);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 3, parameter.evalEnd, 1.0);
    // Teach value 1000 with tolerances 40 below and 60 above gives a band from 960 to 1060.
    // Working in double lets the left edge go below zero: teach value 50 and lower tolerance 80
    // give -30.
    const double left = static_cast<double>(parameter.teachValue) - parameter.lowerTolerance;
    const double right = static_cast<double>(parameter.teachValue) + parameter.upperTolerance;
    PlotRectangle(pPA, PANEL_BARGRAPH, left, 0.0, right, 0.25, VAL_GREEN, VAL_GREEN);
}

} // namespace

void ShowLineInUse(int port, int baudIndex)
{
    // The rate the port is open at; the index only says what an open about to come takes.
    const long open = ComBaudRate(port);
    const long rate = open > 0 ? open : BaudRateOfIndex(baudIndex);
    const std::string device = ComPortDevice(port) + ", " + std::to_string(rate) + " baud";
    const std::string line = "COM" + std::to_string(port) + " = " + device;
    SetCtrlVal(pPA, PANEL_LINE, device);
    SetPanelAttribute(pPA, PanelAttr::Title, std::string(kProgramName) + " - " + line);
    if (textIDline <= 0 || SetCtrlVal(pConn, textIDline, line) < 0)
        textIDline = NewCtrl(pConn, line, 148, 12);
    SetCtrlAttribute(pConn, textIDline, Attr::ToolTip, line); // also where a long path is cut
}

int OpenSensorLine()
{
    // Zero means the port is open. Identification runs only then, and its own result is not passed
    // on: a caller learns whether the port opened, not whether a sensor answered.
    const int opened = OpenComLine(rs232port, rs232baudrate);
    if (opened == 0)
        InitRS232DataExchange(rs232port);
    return opened;
}

namespace {

// The virtual sensor, once: it serves at the rate the settings remember, as a real sensor
// keeps its rate; a --baud among the user's options comes later and wins.
bool StartVirtualSensor(const std::string& simArgs, std::string& error)
{
    // A sensor that is already running is kept as it is, and simArgs is then ignored. This lets
    // --simulate and the connection dialog share one instance.
    if (simSensor)
        return true;
    SimConfig cfg;
    // rs232baudrate is the index of a rate, the same number OpenComLine takes, not the rate in
    // baud.
    std::vector<std::string> args{"--baud", std::to_string(rs232baudrate)};
    // Options are separated at spaces only, with no quoting, so one option cannot contain a space.
    // Repeated spaces produce no empty arguments.
    QStringList parts = QString::fromStdString(simArgs).split(' ', Qt::SkipEmptyParts);
    for (const QString& a : parts)
        args.push_back(a.toStdString());
    bool ok = ParseSimArgs(args, cfg, error);
    if (ok) {
        // The object is stored before it is started, which is why a failed start has to clear the
        // pointer again below.
        simSensor = std::make_unique<VirtualSensor>(cfg);
        ok = simSensor->start(error);
    }
    // Without this reset the test at the top would report a sensor that failed to start as
    // running, and a later attempt would never be made.
    if (!ok)
        simSensor.reset();
    return ok;
}

// --simulate: the virtual sensor takes the COM port the settings chose.
void StartSimulator(const StartOptions& options)
{
    // A failure here does not end the program: the port stays unbound and the start goes on.
    std::string error;
    if (!StartVirtualSensor(options.simArgs, error)) {
        // The port then fails to open and the status line says so; say why here.
        std::fprintf(stderr, "DRAV-Vovov: virtual sensor not started: %s\n", error.c_str());
        return;
    }
    // Must happen after InitVars has read the port number and before OpenSensorLine opens it, or
    // the COM number would not lead to the virtual sensor.
    BindComPort(rs232port, simSensor->openPath());
}

// --record, once the settings are read: the recording is written in the format they keep.
// A file that cannot be written ends the program before its window comes up.
bool StartRecordFile(const StartOptions& options)
{
    std::string error;
    const std::string& file = options.recordFile;
    if (!RecordStart(file, error)) {
        std::fprintf(stderr, "DRAV-Vovov: cannot record to %s: %s\n", HideSecrets(file).c_str(),
                     HideSecrets(error).c_str());
        return false;
    }
    if (!RecordWarning().empty())
        std::fprintf(stderr, "DRAV-Vovov: recording to %s: %s\n", HideSecrets(file).c_str(),
                     HideSecrets(RecordWarning()).c_str());
    // Left recording over a shift: a glitch is bridged and marked, not the end.
    unattendedStreams = options.run;
    return true;
}

} // namespace

std::string VirtualSensorDevice(uint16_t& baudIndex, std::string& error)
{
    // Empty options mean the sensor starts at the remembered rate. On failure baudIndex keeps the
    // caller's value.
    if (!StartVirtualSensor("", error))
        return {};
    // The rate is asked from the sensor rather than taken from the settings, because it may have
    // been started earlier with a --baud option of its own.
    baudIndex = static_cast<uint16_t>(simSensor->baudIndex());
    return simSensor->devicePath();
}

namespace {

// Without its panels the program cannot show a window; say which file failed and where it
// was looked for, on stderr and, where somebody can see it, in a message box.
void ReportResourceFailure(int err)
{
    std::string why;
    switch (err) {
    case UIE_FILE_NOT_FOUND:
        why = "The panel resource file " + std::string(UIR_FILE) + " is missing.\nLooked for it at: " +
              uir_pathname;
        break;
    case UIE_UNKNOWN_CALLBACK:
        why = "The panel resource file " + uir_pathname +
              " names a callback this program does not have (a file of another version?).";
        break;
    // Takes every other negative result of LoadPanels, so a new error code still produces a
    // message.
    default:
        why = "The panel resource file " + uir_pathname +
              " cannot be used: it is not valid, or a panel or control is missing.";
        break;
    }
    // The text goes to stderr first and in every case; the message box needs a display, which may
    // be absent.
    std::fprintf(stderr, "DRAV-Vovov: %s\n", why.c_str());
    if (DisplayAvailable())
        MessagePopup("DRAV-Vovov", why);
}

void DiscardPanels()
{
    // The main panel goes last. Each handle is set to -1 afterwards, so a second call finds
    // nothing left to discard.
    for (int* p : {&pPara1, &pPara2, &pCalib, &pDiag, &pConn, &pPA}) {
        if (*p >= 0)
            DiscardPanel(*p);
        *p = -1;
    }
}

// The resource file beside the program, else in the data directory of an installed program
// (<prefix>/share/DRAV-Vovov beside <prefix>/bin).
std::string ResourceFilePath(const std::string& programDir)
{
    // The copy beside the program wins over the installed one. If neither exists, the path beside
    // the program is returned, and that is the place ReportResourceFailure then names.
    std::string beside;
    MakePathname(programDir, UIR_FILE, beside);
    const QString installed = QDir(QString::fromStdString(programDir))
                                  .filePath(QStringLiteral("../share/DRAV-Vovov/") + UIR_FILE);
    // For a program in /usr/bin the joined path is /usr/bin/../share/DRAV-Vovov/ plus the file
    // name; cleanPath shortens its start to /usr/share/DRAV-Vovov/.
    if (!QFileInfo::exists(QString::fromStdString(beside)) && QFileInfo::exists(installed))
        return QDir::cleanPath(installed).toStdString();
    return beside;
}

// Every set read or written and a receipt for every write, beside the settings. A write that
// failed is said on the status line (and on stderr, where the window has gone), never fatal.
void KeepParameterHistory()
{
    SetsOnFailure([](std::string_view text) {
        std::fprintf(stderr, "DRAV-Vovov: %.*s\n", static_cast<int>(text.size()), text.data());
        if (pPA >= 0)
            ShowStatus(text, StatusAt::Line, Keep::No);
    });
    SetsUseDirectory(dir_name, kProgramName);
}

} // namespace

int ShowInfoText(int /*ctrl*/, int bgColor, int textColor, std::string_view text, int left, int top,
                 int pointSize)
{
    // NewCtrl takes top before left, the reverse of this function's own parameters. A negative id
    // is handed back at once, before any attribute is set on it.
    const int id = NewCtrl(pPA, text, top, left);
    if (id < 0)
        return id;
    SetCtrlAttribute(pPA, id, Attr::TextFont, VAL_APP_META_FONT);
    SetCtrlAttribute(pPA, id, Attr::TextBgColor, bgColor);
    SetCtrlAttribute(pPA, id, Attr::TextColor, textColor);
    SetCtrlAttribute(pPA, id, Attr::TextPointSize, pointSize);
    SetCtrlVal(pPA, id, text);
    return id;
}

// Needs the loaded main panel and the name and version texts that InitVars copies. Each call
// creates new labels, so it is meant to run once.
void ShowLogo(int /*mode*/)
{
    SetCtrlAttribute(pPA, PANEL_HEADER, Attr::TextBgColor, VAL_WHITE);
    SetCtrlAttribute(pPA, PANEL_LOGO, Attr::Visible, 0);
    ShowInfoText(0, VAL_WHITE, VAL_GRAY, TextOf(szSoftName), 20, 20, 18);
    // The id is kept because this label has no constant in the resource file; InitGUI needs it to
    // attach the build date as a tool tip.
    textIDver = ShowInfoText(0, VAL_WHITE, VAL_GRAY, TextOf(szSoftVersion), 140, 26, 11);
}

void InitVars()
{
    SetParameterDefaults(parameter);
    ForgetSensorSet(); // no sensor's set yet: nothing on the panels counts as unsent
    InitLinkVars();
    rs232portOld = 1;
    rs232baudrateOld = 1;
    target = RAM;
    stop_flag = 1;
    CopyText(szSoftVersion, "Version 3.22");
    CopyText(szSoftBuild, "Build-Date: 22/Aug/12");
    CopyText(szSoftName, kProgramName);

    ShowLogo(0);

    GetProjectDir(dir_name);
    // Beside a portable copy, in the user's own settings folder for an installed program
    // (platform/files.h says which is which), whoever runs it: root too, so nothing is left in
    // /usr/bin that removing the package would leave behind, and nothing goes into Program Files.
    dir_name = SettingsDirectory(dir_name, UIR_FILE);
    MakePathname(dir_name, kAppIniFile, appini_pathname);
    RemoveStaleTempFiles(dir_name); // left by a write that was killed midway
    ReadAppVarFromIniFile(&parameter, appini_pathname);

    InitBarGraph();
    SetRollGraphTraces();

    const auto level = static_cast<uint16_t>(ADCMAX * parameter.videoThdFix / 100);
    for (int i = 0; i < 256; ++i)
        xArray[i] = 4.0 * i;
    thdArray.fill(level);
    thdArrayEE.fill(level);
    linArray.fill(0);
}

// Shapes the controls to the current modes and to what identification found, so it runs after
// OpenSensorLine. The modes are read back from the controls, not from the parameter set, except in
// the branch on ccdtype.
void InitGUI()
{
    if (!DisplaysHeld())
        ShowNeutralDisplays(); // nothing measured yet (or live again at the next frame)
    for (const ToolTip& t : kMainToolTips)
        SetCtrlAttribute(*t.panel, t.control, Attr::ToolTip, t.text);
    SetCtrlAttribute(pPA, textIDver, Attr::ToolTip, TextOf(szSoftBuild));
    for (const ToolTip& t : kDiagToolTips) {
        std::string tip = t.text;
        if (softversion < 322)
            tip += kOldFirmwareSuffix;
        SetCtrlAttribute(*t.panel, t.control, Attr::ToolTip, tip);
    }

    // The analog displays are shown only for a mode above 0. The initial 0 hides them if the
    // control gives no value.
    int anaMode = 0;
    GetCtrlVal(pPara1, PARA1_ANAMODE, anaMode);
    for (int c : {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME})
        SetCtrlAttribute(pPA, c, Attr::Visible, anaMode > 0 ? 1 : 0);

    int vthdMode = 0;
    GetCtrlVal(pPara2, PARA2_VTHDMODE, vthdMode);
    // In mode 0 there is no stored threshold to refresh, so the button is dimmed. Any other mode
    // reads the stored threshold and makes it the starting point of the dynamic one.
    if (vthdMode == 0) {
        SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, 1);
    } else {
        SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, 0);
        GetEEThreshold();
        thdArrayDYN = thdArrayEE;
        ShowStatus(TextOf(szVersion));
    }

    int ptrigMode = 0;
    GetCtrlVal(pDiag, DIAG_PTRIG_MODE, ptrigMode);
    // Mode 0 dims the paper trigger fields and the LED together; every other mode enables them.
    const int dimPtrig = ptrigMode == 0 ? 1 : 0;
    for (int c : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
        SetCtrlAttribute(pDiag, c, Attr::Dimmed, dimPtrig);
    SetCtrlAttribute(pPA, PANEL_PTRIGLED, Attr::Dimmed, dimPtrig);
    // The two threshold fields take turns: mode 1 shows the fixed one, other non-zero modes the
    // automatic one. In mode 0 both keep their visibility and are merely dimmed.
    if (ptrigMode != 0) {
        SetCtrlAttribute(pDiag, DIAG_PTRIG_AUTOTHD, Attr::Visible, ptrigMode == 1 ? 0 : 1);
        SetCtrlAttribute(pDiag, DIAG_PTRIG_THD, Attr::Visible, ptrigMode == 1 ? 1 : 0);
    }

    // Has to follow the threshold block above, because it overrides the dimming of SAVETHD set
    // there, this time by the parameter set's own mode.
    if (ccdtype > 100) {
        SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, parameter.videoThdMode == 0 ? 1 : 0);
        SetCtrlAttribute(pPara2, PARA2_FILTER, Attr::Dimmed, 0);
        SetCtrlAttribute(pPara2, PARA2_VTHDMODE, Attr::Dimmed, 0);
    }

    SetTolerancesMM();
    InitPortList();
    OfferVirtualSensor(softversion == 0); // no sensor answered: the dialog offers the virtual one

    // Handles can be stored by value here, unlike in the tool tip tables, because the panels are
    // loaded by the time this array is built.
    const struct { int panel, control; const char* text; } helpBoxes[] = {
        {pPA, PANEL_HELP1, "HELPTEXT1"}, {pPA, PANEL_HELP2, "HELPTEXT2"}, {pConn, CONN_HELP, "HELPTEXT3"}};
    for (const auto& h : helpBoxes) {
        // Only the boxes on the main panel are moved to a common corner; the one in the connection
        // dialog keeps its place from the resource file.
        if (h.panel == pPA) {
            SetCtrlAttribute(pPA, h.control, Attr::Left, 10);
            SetCtrlAttribute(pPA, h.control, Attr::Top, 110);
        }
        SetCtrlAttribute(h.panel, h.control, Attr::Visible, 0);
        SetCtrlVal(h.panel, h.control, h.text);
    }
    RunWhenIdentified();
}

int WinMain(int& argc, char** argv, const StartOptions& options)
{
    if (InitCVIRTE(argc, argv) == 0)
        return -1;
    RegisterProgramCallbacks();
    std::string programDir;
    GetProjectDir(programDir);
    uir_pathname = ResourceFilePath(programDir);
    if (const int err = LoadPanels(); err < 0) {
        ReportResourceFailure(err);
        return -1;
    }
    SetApplicationIcon(DRAV_ICON);
    InstallMainMenu();
    // From here SIGINT and SIGTERM end the program like closing the window, also while the
    // start-up exchange is still waiting for the sensor.
    CloseOnSignals(pPA);

    InitVars();
    KeepParameterHistory();
    if (!options.recordFile.empty() && !StartRecordFile(options)) {
        DiscardPanels();
        return kRecordRefused;
    }

    if (options.simulate)
        StartSimulator(options);
    OpenSensorLine();

    InitGUI();
    if (!ReplacedSensorNotice().empty())
        ShowStatus(ReplacedSensorNotice()); // the start-up's last word, after what InitGUI showed

    if (!QuitRequested()) { // closed during start-up: no window to show any more
        DisplayPanel(pPA);
        DisplayPanel(pPara1);
        SetActivePanel(pPA);
        SetActiveCtrl(pPA, PANEL_STOP);
        RunUserInterface();
    }

    CloseCom(rs232port);
    DiscardPanels();
    SetsFlush(); // the last receipts reach the disk before the program ends
    simSensor.reset();
    return 0;
}
