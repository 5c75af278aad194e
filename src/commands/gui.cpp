#include "commands/gui.h"

#include "commands/maintenance.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/panelmap.h"
#include "views/unsent.h"

std::array<uint16_t, 2048> linArray{};

namespace {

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

bool PushGET(uint16_t source, uint16_t half)
{
    // PARA0 read just before: with PARA1 it makes the whole set the sensor holds.
    static bool half0Read = false;
    bool received = source == DATFILE;
    if (source != DATFILE)
        received = ReadParameterHalf(source == EEPROM ? Memory::Eeprom : Memory::Ram, half);
    std::string replaced;
    if ((half == 1 && received) || source == DATFILE) {
        if (parameter.videoThdMode == 1 && source != DATFILE)
            ReadStoredCurve();
        if (source != DATFILE)
            BeforePanelsRead(parameter, half0Read);
        SetPanelValues();
        if (source != DATFILE)
            replaced = AfterPanelsRead();
    }
    half0Read = half == 0 && received && source != DATFILE;
    ShowStatus(replaced.empty() ? std::string(TextOf(szStatus)) : std::string(TextOf(szStatus)) + " - " + replaced);
    return received;
}

bool PushSEND(uint16_t target, uint16_t half)
{
    // The output queue is left alone: SEND may run inside a stream's wait.
    const bool confirmed = WriteParameterHalf(target == EEPROM ? Memory::Eeprom : Memory::Ram, half, Flush::InOnly);
    ShowStatus(TextOf(szStatus));
    return confirmed;
}
