#include "panels/help.h"

#include <algorithm>

#include "panels/panels.h"
#include "panels/uir.h"

namespace {

// The main panel's rows; its buttons' callbacks live in commands/ and app/.
const HelpSpot kMainHelp[] = {
    {PANEL_RUN, PANEL_HELP1, 1, 10, -10,
     "RUN-BUTTON:\nStart the continuosly serial RS232-data-\ntransfer between PC and DRAV sensor...\n"
     "A frame of 16 meas.-values is transferred!"},
    {PANEL_STOP, PANEL_HELP1, 1, 10, -10,
     "STOP-BUTTON:\nStops the serial RS232-data-transfer\nbetween PC and DRAV sensor."},
    {PANEL_VIDEO, PANEL_HELP1, 1, 10, -10,
     "VIDEO-BUTTON:\nTransfer video-signal (pixel information)\n= intensity profile at CCD-line, via\n"
     "serial communication interface to PC."},
    {PANEL_RESET, PANEL_HELP1, 1, 10, -10,
     "RESET-BUTTON:\nReset the actual maxima und minima\nanalog-out values at the DRAV-sensor.\n"
     "No software/hardware reset is done !"},
    {PANEL_ZOOM, PANEL_HELP1, 1, 10, -10,
     "ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic\nzoom function for y-axis of \n"
     "measurement-values. RUN-mode"},
    {PANEL_SEND, PANEL_HELP1, 1, 20, -20,
     "SEND-BUTTON:\nSend parameter-frame to EEPROM- or\nRAM-memory of the DRAV-sensor!"},
    {PANEL_GET, PANEL_HELP1, 1, 20, -40,
     "GET-BUTTON:\nGet parameter-frame of DRAV-sensor\nfrom EEPROM- or RAM-memory ..."},
    {PANEL_EBEG, PANEL_HELP1, 1, 10, -20,
     "E-BEG:\nSet evaluation begin at the DRAV-sensor\nEvaluation starts with this pixel ..."},
    {PANEL_EEND, PANEL_HELP1, -1, -100, -20,
     "E-END:\nSet evaluation end at the DRAV-sensor\nEvaluation ends with this pixel ..."},
    {PANEL_CONNECT, PANEL_HELP1, 1, 10, -60,
     "CONNECT-BUTTON:\nOpens a popup-window to preset some\nsettings for the serial rs232 data-transfer"},
};

// A help box beside a control near an edge would be cut off: it moves just as far as it
// takes to lie wholly inside its panel.
int FitInPanel(int panel, int box, PanelAttr extent, int at)
{
    int room = 0, size = 0;
    GetPanelAttribute(panel, extent, room);
    GetCtrlAttribute(panel, box, extent == PanelAttr::Width ? Attr::Width : Attr::Height, size);
    return std::clamp(at, 0, std::max(0, room - size));
}

} // namespace

const HelpSpot* FindHelpSpot(std::span<const HelpSpot> rows, int control)
{
    for (const HelpSpot& h : rows)
        if (h.control == control)
            return &h;
    return nullptr;
}

void ToggleHelp(int boxPanel, int refPanel, const HelpSpot& spot)
{
    const int box = spot.box;
    if (boxPanel == pConn) // the dialog's own box is shown without its frame
        SetCtrlAttribute(boxPanel, box, Attr::Frame, 0);
    // The box takes the size of its text, so that it is placed with the size it will have.
    SetCtrlVal(boxPanel, box, spot.text);
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(refPanel, spot.control, top, left, height, width);
    if (refPanel != boxPanel) {
        int panelLeft = 0, panelTop = 0;
        GetPanelAttribute(refPanel, PanelAttr::Left, panelLeft);
        GetPanelAttribute(refPanel, PanelAttr::Top, panelTop);
        left += panelLeft;
        top += panelTop;
    }
    SetCtrlAttribute(boxPanel, box, Attr::Left,
                     FitInPanel(boxPanel, box, PanelAttr::Width, left + spot.widthFactor * width + spot.dx));
    SetCtrlAttribute(boxPanel, box, Attr::Top, FitInPanel(boxPanel, box, PanelAttr::Height, top + spot.dy));
    SetCtrlAttribute(boxPanel, box, Attr::ZPlanePosition, 0); // over the child panels
    int visible = 0;
    GetCtrlAttribute(boxPanel, box, Attr::Visible, visible);
    SetCtrlAttribute(boxPanel, box, Attr::Visible, visible ? 0 : 1);
    SetCtrlVal(boxPanel, box, spot.text);
}

bool ShowMainHelp(int control)
{
    const HelpSpot* spot = FindHelpSpot(kMainHelp, control);
    if (spot)
        ToggleHelp(pPA, pPA, *spot);
    return spot != nullptr;
}
