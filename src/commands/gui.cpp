#include "commands/gui.h"

#include "app/main.h"
#include "app/uir.h"
#include "commands/popup.h"
#include "link/com232.h"
#include "params/panelmap.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

std::array<uint16_t, 2048> linArray{};

namespace {

constexpr const char* kTimeoutText = "Timeout-RS-232...";

// Automatic threshold mode: the stored curve the diagnostics toggle asks for becomes the
// working threshold, shown in the video graph.
void ReadStoredCurve()
{
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 0);
    int diag = 0;
    GetCtrlVal(pPA, PANEL_TOGG_DIAG, diag);
    if (diag) {
        GetEEVideoLimit();
        thdArrayDYN = thdArrayVLIMIT;
    } else {
        GetEEThreshold();
        thdArrayDYN = thdArrayEE;
    }
}

} // namespace

void PushGET(uint16_t source, uint16_t half)
{
    bool received = false;
    if (source != DATFILE) {
        if (source == RAM)
            parameter.command = CMD_GET_RAM;
        else if (source == EEPROM)
            parameter.command = CMD_GET_EEPROM;
        FlushInQ(rs232port);
        FlushOutQ(rs232port);
        received = ExchangeHalf(parameter.command, half, "Waiting for parameter-frame ...");
        if (received) {
            CopyPPtoVars(half);
            CopyText(szStatus, "Parameter-frame received! - Line Ok!");
        } else {
            CopyText(szStatus, kTimeoutText);
        }
    }
    if ((half == 1 && received) || source == DATFILE) {
        if (parameter.videoThdMode == 1 && source != DATFILE)
            ReadStoredCurve();
        SetPanelValues();
    }
    ShowStatusLine(TextOf(szStatus));
}

void PushSEND(uint16_t target, uint16_t half)
{
    parameter.startWord = FRAME_START;
    parameter.argument = half;
    const uint16_t command = target == EEPROM ? CMD_SEND_EEPROM : CMD_SEND_RAM;
    FlushInQ(rs232port); // the output queue is left alone
    const bool confirmed =
        ExchangeHalf(command, half, half == 0 ? "Transmit para0 - Line Ok!" : "Transmit para1 - Line Ok!");
    CopyText(szStatus, confirmed ? "Transmission successful - Line Ok!" : kTimeoutText);
    ShowStatusLine(TextOf(szStatus));
}
