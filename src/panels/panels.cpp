#include "panels/panels.h"

#include <iterator>
#include <vector>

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
    const std::string_view shown = keep == Keep::Cut ? TextOf(szStatus) : text;
    if (where != StatusAt::Dialog)
        SetCtrlVal(pPA, PANEL_STATUS, shown);
    if (where != StatusAt::Line)
        SetCtrlVal(pConn, CONN_STATUS, shown);
}

// ---- an X-FLASH upload in progress ------------------------------------------------------------
namespace {

struct Talker {
    int* panel;
    int control;
};
const Talker kTalkers[] = {
    {&pPA, PANEL_RUN},        {&pPA, PANEL_STOP},     {&pPA, PANEL_VIDEO},      {&pPA, PANEL_GET},
    {&pPA, PANEL_SEND},       {&pPA, PANEL_RESET},    {&pPA, PANEL_CONNECT},    {&pPara2, PARA2_TEACH},
    {&pPara2, PARA2_SAVETHD}, {&pPara2, PARA2_VTHD},  {&pConn, CONN_TRY},       {&pConn, CONN_CHANGEBAUD},
    {&pConn, CONN_SCAN},      {&pConn, CONN_VIRTUAL},
};
struct MenuItem {
    int bar, item;
};
std::vector<MenuItem> uploadMenuItems;

bool uploadRunning = false;
int talkerDimmed[std::size(kTalkers)]{};
std::vector<int> menuDimmed;

} // namespace

bool UploadRunning() { return uploadRunning; }

void SetUploadRunning(bool on)
{
    if (on == uploadRunning)
        return;
    uploadRunning = on;
    for (size_t i = 0; i < std::size(kTalkers); ++i) {
        const Talker& t = kTalkers[i];
        if (on) {
            talkerDimmed[i] = 0;
            GetCtrlAttribute(*t.panel, t.control, Attr::Dimmed, talkerDimmed[i]);
        }
        SetCtrlAttribute(*t.panel, t.control, Attr::Dimmed, on ? 1 : talkerDimmed[i]);
    }
    if (on)
        menuDimmed.assign(uploadMenuItems.size(), 0);
    for (size_t i = 0; i < uploadMenuItems.size() && i < menuDimmed.size(); ++i) {
        const MenuItem& m = uploadMenuItems[i];
        if (on)
            GetMenuBarAttribute(m.bar, m.item, MenuAttr::Dimmed, menuDimmed[i]);
        SetMenuBarAttribute(m.bar, m.item, MenuAttr::Dimmed, on ? 1 : menuDimmed[i]);
    }
}

bool RefusedDuringUpload(Event event) { return uploadRunning && event != Event::RightClick; }

void AddUploadMenuItem(int menuBar, int item)
{
    if (menuBar < 0 || item <= 0)
        return;
    // The window has one menu bar; one made anew replaces the old one's items.
    std::erase_if(uploadMenuItems, [&](const MenuItem& m) { return m.bar != menuBar; });
    uploadMenuItems.push_back({menuBar, item});
}
