#include "panels/panels.h"

#include <QTime>

#include <algorithm>
#include <iterator>
#include <vector>

#include "link/com232.h"
#include "link/ops.h"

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

// ---- what the status line said -------------------------------------------------------------
namespace {

// The texts a stream shows with every pass (RUN's and VIDEO's requests, VIDEO's table blocks).
constexpr std::string_view kStreamTexts[] = {
    "Line Ok!",
    "Waiting for Data[64] Block 0 ...",
    "Waiting for Data[64] Block 1 ...",
    "Waiting for Data[64] Block 2 ...",
    "Waiting for Data[64] Block 3 ...",
    "Waiting for Data[64] Block x ...",
    "Data[64] block received!",
};
constexpr size_t kHistoryLength = 50;

std::deque<StatusEntry> history;
int unseen = 0;
// The message the stream's texts wait for, shown at `since` (< 0: none). A message the stream
// repeats (a table that goes unanswered every cycle) is held once: after that the stream's texts
// come between the repetitions.
struct Held {
    std::string text;
    double since = -1.0;
};
Held held;
void (*statusListener)() = nullptr;
double (*statusClock)() = Timer;

bool StreamRunning() { return stop_flag == 0; }

// A text that only counts on from the one before ("Stream stalled 3 s: ...", "... 4 s: ...").
bool SameButFigures(std::string_view a, std::string_view b)
{
    const auto words = [](std::string_view t) {
        std::string w(t);
        std::erase_if(w, [](char c) { return c >= '0' && c <= '9'; });
        return w;
    };
    return words(a) == words(b);
}

// Into the history (a message repeated at once, or counting on, is one entry), and counted
// while a stream runs.
void Remember(std::string_view text)
{
    if (!history.empty() && SameButFigures(history.back().text, text)) {
        history.back() = {QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString(), std::string(text)};
        return;
    }
    history.push_back({QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString(), std::string(text)});
    if (history.size() > kHistoryLength)
        history.pop_front();
    if (StreamRunning())
        ++unseen;
}

// The status line's text, unless it is a stream's own text while a message shown during the
// stream is younger than kMessageHoldSeconds: the stream brings its text again with its next
// pass, the message would be gone unread.
// The status line's tool tip names the line monitor while the text is a line failure.
void ShowLineHint(std::string_view shown)
{
    static int hintedPanel = 0; // a new main panel starts without the hint
    static bool hinted = false;
    const bool hint = PointsToLineMonitor(shown);
    if (hint == hinted && hintedPanel == pPA)
        return;
    hinted = hint;
    hintedPanel = pPA;
    SetCtrlAttribute(pPA, PANEL_STATUS, Attr::ToolTip, hint ? kLineMonitorHint : "");
}

void ShowOnLine(std::string_view shown)
{
    const double now = statusClock();
    const bool streamText = IsStreamText(shown);
    if (streamText && held.since >= 0.0 && StreamRunning() && now - held.since < kMessageHoldSeconds)
        return;
    SetCtrlVal(pPA, PANEL_STATUS, shown);
    ShowLineHint(shown);
    if (streamText)
        return;
    Remember(shown);
    if (!StreamRunning()) {
        held = {};
        return;
    }
    if (held.text != shown)
        held = {std::string(shown), now};
}

} // namespace

bool PointsToLineMonitor(std::string_view text)
{
    // The line's own failure texts; a refused firmware text of no known family stands as the
    // sensor sent it, so the identification's outcome tells that one.
    static constexpr std::string_view kFailures[] = {
        "Timeout",                     "read error - not sync byte 0xAA!",
        "Error reading firmware-info!", "Error reading HARDWARE-info!",
        "Incompatible hardware detected!", "Please use K-VEM-QA-Vovov Version 3.0x !",
    };
    for (std::string_view f : kFailures)
        if (text.starts_with(f))
            return true;
    return LastIdentification().outcome == Identity::Refused && !text.empty() && text == TextOf(szVersion);
}

bool IsStreamText(std::string_view text)
{
    return std::find(std::begin(kStreamTexts), std::end(kStreamTexts), text) != std::end(kStreamTexts);
}

const std::deque<StatusEntry>& StatusHistory() { return history; }
int UnseenMessages() { return unseen; }
void MarkMessagesSeen()
{
    unseen = 0;
    if (statusListener)
        statusListener();
}
void SetStatusListener(void (*listener)()) { statusListener = listener; }
void SetStatusClock(double (*now)()) { statusClock = now ? now : Timer; }

void ShowStatus(std::string_view text, StatusAt where, Keep keep)
{
    if (keep != Keep::No)
        CopyText(szStatus, text);
    const std::string_view shown = keep == Keep::Cut ? TextOf(szStatus) : text;
    if (where != StatusAt::Dialog)
        ShowOnLine(shown);
    if (where != StatusAt::Line)
        SetCtrlVal(pConn, CONN_STATUS, shown);
    if (statusListener)
        statusListener();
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
