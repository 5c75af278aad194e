// The panels' hooks of the sensor library (status fields, message boxes, the event pump, the
// signal hold), and the window's identification: the library's outcome as panel steps.
#include <string>

#include "analysis/sets.h"
#include "app/connstate.h"
#include "app/main.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/diag.h"
#include "views/unsent.h"

namespace {

constexpr const char* kAttention = "Attention !!!";

// After identification: the sensor holds another set than the one last written to its port.
std::string replacedSensor;

void SetDisplayPrecision(int mm)
{
    SetCtrlAttribute(pPA, PANEL_MM, Attr::Precision, mm);
    SetCtrlAttribute(pPA, PANEL_TOLUP_MM, Attr::Precision, 2);
    SetCtrlAttribute(pPA, PANEL_TOLLO_MM, Attr::Precision, 2);
}

void ApplyModelRow(const ModelRow& row)
{
    if (row.lines[0])
        for (int i = 0; i < 4; ++i)
            ReplaceTextBoxLine(pCalib, CALIB_MODEL, i, row.lines[i]);
    if (row.thdSelector != Dim::Keep)
        SetCtrlAttribute(pPara2, PARA2_THDSELECT, Attr::Dimmed, static_cast<int>(row.thdSelector));
    if (row.diagnostics)
        ShowDiagnostics(softversion >= 322 ? 1 : 0);
}

void PanelHardwareShown(uint16_t framePixels, const ModelRow* row)
{
    SetAxisScalingMode(pPA, PANEL_VIDEOGRAPH, Axis::X, AxisMode::Manual, 1.0, framePixels);
    SetAxisScalingMode(pPA, PANEL_SPAREGRAPH, Axis::X, AxisMode::Manual, 1.0, 256.0);
    if (IsKnownModelClass(ccdtype)) {
        // A known class with an unknown variant keeps the previous model's description.
        if (row)
            ApplyModelRow(*row);
        SetDisplayPrecision(2);
        return;
    }
    ReplaceTextBoxLine(pCalib, CALIB_MODEL, 0, "No information avialable!");
    for (int i = 1; i < 4; ++i)
        ReplaceTextBoxLine(pCalib, CALIB_MODEL, i, std::string(25, ' '));
    SetDisplayPrecision(3);
}

// No sensor on the line: the connection dialog is offered, Accept stays dimmed.
void OfferConnectionDialog()
{
    SetCtrlVal(pPA, PANEL_CONNECT, 1);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
    GetCtrlVal(pConn, CONN_PORT, rs232portOld);
    DisplayPanel(pConn);
    DimmButtons(1);
}

// The served family with a firmware it supports: parameter set and stored threshold.
void ReadIdentifiedSensor()
{
    Delay(0.05);
    const bool half0 = PushGET(RAM, 0);
    Delay(0.05);
    const bool half1 = PushGET(RAM, 1);
    // Kept, and held against the set last written to this port's EEPROM: from what was read,
    // without another request.
    if (half0 && half1) {
        KeepSet(SetEvent::StartupRead, Memory::Ram, parameter, TextOf(szStatus));
        replacedSensor = ReplacedSensorText(parameter);
    }
    szStatus = szVersion;
    GetEEThreshold();
    thdArrayDYN = thdArrayEE;
}

} // namespace

void DimmButtons(uint16_t dim)
{
    const int d = dim > 1 ? 1 : dim;
    for (int c : {PANEL_SEND, PANEL_GET, PANEL_VIDEO, PANEL_RUN, PANEL_RESET})
        SetCtrlAttribute(pPA, c, Attr::Dimmed, d);
    SetCtrlAttribute(pPara2, PARA2_TEACH, Attr::Dimmed, d);
}

int OpenComLine(int port, int baudIndex)
{
    SetCtrlVal(pPA, PANEL_COMPORT, port);
    ShowLineInUse(port, baudIndex);
    return InitRS232(port, baudIndex);
}

int InitRS232DataExchange(int port)
{
    SetsUseDevice(ComPortDevice(port));
    replacedSensor.clear();
    TakeReplacedEdits(); // only what this identification's read replaces is named below
    const Identification id = IdentifySensor(port);
    int r = 0;
    if (id.outcome == Identity::NoSensor) {
        r = id.lineCheck;
        OfferConnectionDialog();
    } else if (id.family) {
        DimmButtons(id.family->dim);
        if (id.family->message)
            MessagePopup(kAttention, id.family->message);
        if (id.hardware)
            PanelHardwareShown(id.framePixels, id.row);
        if (id.outcome == Identity::Served) {
            ReadIdentifiedSensor();
            r = 1;
        } else if (id.outcome == Identity::Refused && id.family->result == kServed) {
            MessagePopup(kAttention, "Incompatible hardware detected!\n"
                                     "Please use K-VEM-QA-Vovov software version 3.0x !");
            DimmButtons(1); // refused: a connection attempt must not offer to accept this sensor
        } else if (id.outcome == Identity::Refused) {
            r = id.family->result;
        }
    }
    NoteIdentified();
    ShowStatus(TextOf(szStatus), StatusAt::Both);
    if (const std::string replaced = TakeReplacedEdits(); !replaced.empty())
        ShowStatus(std::string(TextOf(szStatus)) + " - " + replaced);
    if (!replacedSensor.empty())
        ShowStatus(replacedSensor);
    return r;
}

const std::string& ReplacedSensorNotice() { return replacedSensor; }

void InstallProgramLinkUi()
{
    LinkUi ui;
    ui.pump = [](double seconds) { WaitForEvents(seconds); };
    ui.quitRequested = QuitRequested;
    ui.status = [](std::string_view text) { ShowStatus(text); };
    ui.connStatus = [](std::string_view text) { ShowStatus(text, StatusAt::Dialog); };
    ui.message = [](std::string_view title, std::string_view text) { MessagePopup(title, text); };
    ui.holdSignals = HoldCloseOnSignals;
    InstallLinkUi(ui);
}
