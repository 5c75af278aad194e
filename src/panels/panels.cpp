/*
 * Builds the main panel with its five child panels, and sends status texts to the main panel, the
 * connection dialog or both, copying them into szStatus on request.
 */
#include "panels/panels.h"

#include "panels/uir.h"
#include "params/parameter.h"

int pPA = -1, pPara1 = -1, pPara2 = -1, pDiag = -1, pCalib = -1, pConn = -1;
std::string uir_pathname;
int textIDline = 0;
Text72 szSoftName{}, szSoftVersion{}, szSoftBuild{};
int target = RAM;

int LoadPanels()
{
    struct Load {
        int* handle;
        int resource;
    };
    const Load children[] = {{&pPara1, PARA1}, {&pPara2, PARA2}, {&pDiag, DIAG},
                             {&pCalib, CALIB}, {&pConn, CONN}};
    textIDline = 0;
    pPA = LoadPanel(0, uir_pathname, PANEL);
    if (pPA < 0)
        return pPA;
    // The children take pPA as parent, so the main panel is loaded first. A failing child ends the
    // loop, leaving later handles untouched.
    for (const Load& l : children) {
        *l.handle = LoadPanel(pPA, uir_pathname, l.resource);
        if (*l.handle < 0)
            return *l.handle;
    }
    for (int p : {pPara1, pPara2, pDiag, pCalib})
        SetPanelPos(p, 105, 8);
    SetPanelPos(pConn, 290, 336);
    return 0;
}

void ShowStatus(std::string_view text, StatusAt where, Keep keep)
{
    if (keep != Keep::No)
        CopyText(szStatus, text);
    // Cut reads szStatus back, so the fields show exactly what was kept.
    const std::string_view shown = keep == Keep::Cut ? TextOf(szStatus) : text;
    if (where != StatusAt::Dialog)
        SetCtrlVal(pPA, PANEL_STATUS, shown);
    if (where != StatusAt::Line)
        SetCtrlVal(pConn, CONN_STATUS, shown);
}
