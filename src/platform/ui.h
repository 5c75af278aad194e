// User-interface layer: panels and controls addressed by handle and control number.
//
// Principles of operation
//   Panels are built from the JSON panel resource file by resource number. A panel handle
//   and a control number address every control; the program never sees a Qt object.
//   Callbacks are bound by name: the resource file names them, the program registers its
//   functions under those names once at start (RegisterCallbacks) before loading panels.
//   Qt input maps to the program's events: mouse press = LeftClick (before the commit),
//   release or finished edit = Commit, ValueChanged, RightClick, RightDoubleClick (panel),
//   KeyPress, Close (panel). A callback returning 1 swallows the event. A dimmed control gets
//   no events at all. Tab moves through a window in reading order, read-only fields last.
//   Everything runs on the one GUI thread. ProcessSystemEvents() handles what is pending,
//   serial receive callbacks included, and may block a few milliseconds when nothing is
//   pending so that waiting loops do not burn a core. Loops that wait for a byte or a time
//   use WaitForEvents, which sleeps until something arrives.
//   Painting is paced: values and plots change at once, the screen is repainted at most
//   about 60 times a second in one coalesced repaint (see PaintNow).
//   Pop-ups are real Qt dialogs; a test switches on the popup responder (ui_testing.h)
//   so that they return queued answers instead of blocking.
//
// Return codes: handles and control ids are positive; failures are negative (UIE_*).
#pragma once

#include "platform/files.h"
#include <climits>
#include <map>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h" // Timer

// ---- errors -------------------------------------------------------------------------
constexpr int UIE_BAD_HANDLE = -4;        // no such panel
constexpr int UIE_BAD_CONTROL = -5;       // no such control on the panel
constexpr int UIE_BAD_RESOURCE = -13;     // bad JSON or unknown resource number
constexpr int UIE_UNKNOWN_CALLBACK = -14; // resource names a callback nobody registered
constexpr int UIE_BAD_ATTRIBUTE = -15;    // attribute does not apply to the control kind
constexpr int UIE_NOT_INITIALISED = -17;
constexpr int UIE_INVALID_PLOT = -19;     // no such plot on the graph (deleted already)

// ---- colours: 24-bit RGB --------------------------------------------------------------
constexpr int MakeColor(int r, int g, int b) { return (r << 16) | (g << 8) | b; }
constexpr int VAL_RED = MakeColor(255, 0, 0);
constexpr int VAL_DK_GREEN = MakeColor(0, 128, 0);
constexpr int VAL_GREEN = MakeColor(0, 255, 0);
constexpr int VAL_BLACK = MakeColor(0, 0, 0);
constexpr int VAL_WHITE = MakeColor(255, 255, 255);
constexpr int VAL_GRAY = MakeColor(128, 128, 128);
constexpr int VAL_ORANGE = MakeColor(255, 128, 0);
constexpr int VAL_TRANSPARENT = 0x1000000;

// SetPanelPos / SetPanelSize: centre on the screen instead of a coordinate.
constexpr int VAL_AUTO_CENTER = INT_MIN;

// ---- events and callbacks ------------------------------------------------------------------
enum class Event { Commit, ValueChanged, LeftClick, RightClick, RightDoubleClick, KeyPress, Close };

// Control callbacks get their control number; panel callbacks get control 0.
using UiCallback = int (*)(int panel, int control, Event event, void* callbackData,
                           int eventData1, int eventData2);

struct CallbackEntry {
    const char* name;
    UiCallback fn;
};

// Registers the program's callbacks (one table at start). Later entries with the same
// name replace earlier ones.
void RegisterCallbacks(std::span<const CallbackEntry> table);

// ---- start, event loop, time ------------------------------------------------------------------
// Creates the application object if none exists yet. 1 on success, 0 on failure.
int InitCVIRTE(int& argc, char** argv);
// Dispatches events until QuitUserInterface; returns the code given to it.
int RunUserInterface();
// Asks RunUserInterface to return. Safe from inside nested waits.
void QuitUserInterface(int code);
// True once QuitUserInterface was called (nested waits may use it to unwind).
bool QuitRequested();
// Handles all pending events and returns; may block briefly (a few ms) when idle.
int ProcessSystemEvents();
// Handles what is pending; when nothing was, sleeps until the next event arrives (a serial
// byte, a timer, input), at most `seconds`. With 0 it only handles what is pending.
int WaitForEvents(double seconds);

// ---- painting -----------------------------------------------------------------------------
// Changed graphs and windows are repainted together, at most kPaintRate times a second, and
// kStreamPaintRate times while a stream holds a gate: a measurement stream changes the
// graphs and displays with every frame, up to 160 times a second, and a repaint of them at
// the display's full refresh would cost more than the stream itself.
constexpr double kPaintRate = 60.0;
constexpr double kStreamPaintRate = 30.0;
// While the gate returns false nothing is painted (a stream between a received frame and its
// next request); the write of the next request brings the held repaint. nullptr: no gate.
using PaintGate = bool (*)();
void SetPaintGate(PaintGate gate);
// Paints what is pending if a repaint is due and the gate allows it.
void PaintIfDue();
// Paints what is pending at once, gate and rate aside (a loop's last frame on screen).
void PaintNow();
// SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break, the console closed, log-off and
// shut-down) deliver Event::Close to this panel's callback on the GUI thread, so they end the
// program exactly like closing the window.
int CloseOnSignals(int panel);
// eventData1 of Event::Close when nobody is there to answer a question: a SIGINT or SIGTERM,
// or the desktop session ending (log-off, shut-down). 0: a person closed the window.
constexpr int kCloseUnattended = 1;
// While held, a SIGINT or SIGTERM waits; it closes the panel once the hold ends (a write of
// several requests is never cut in two).
void HoldCloseOnSignals(bool hold);
// A close of the window or a quit from the menu while the hold is on: true, and the panel
// is closed once the hold ends, as for a signal (but as a person's close, eventData1 0,
// unless a signal came meanwhile). False when nothing holds the close.
bool DeferCloseWhileHeld(int panel);
// Called first in main: a SIGINT or SIGTERM that comes before CloseOnSignals waits for it
// (start-up then ends like a close) instead of killing the process half-started. On Windows
// the requests are a console's Ctrl+C, Ctrl+Break and close, and the end of the session.
void HoldSignals();
// A window program started from a console writes its output there (Windows; nothing elsewhere).
void AttachToStartingConsole();
void Delay(double seconds); // keeps processing events while it waits

// ---- panels ---------------------------------------------------------------------------
// parent 0: top-level window. Negative on failure.
int LoadPanel(int parent, const std::string& file, int resourceNumber);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
// Places and sizes are in panel units: a child panel's in its parent's; a top-level window's
// place is its frame's on the screen (as the window system shows it), its size the panel's.
// A window with "resizable" in the resource file grows with its anchored controls; below its
// designed size (down to half) it shows its content smaller instead of cutting it off, and
// the program's panel units stay those of the resource file.
int SetPanelPos(int panel, int top, int left);
int SetPanelSize(int panel, int height, int width);
// Keeps a window to the screens present: no larger than the available desktop of the screen
// it is mostly on (the primary one when none), and moved onto that screen when any of it lies
// off every screen, frame and title bar included. A maximised window and a child panel are
// left alone. DisplayPanel does it when it opens a window.
int FitPanelToScreens(int panel);
enum class PanelAttr { Left, Top, Width, Height, Maximized, Visible, Title };
int SetPanelAttribute(int panel, PanelAttr attr, int value);
int SetPanelAttribute(int panel, PanelAttr attr, std::string_view value);
int GetPanelAttribute(int panel, PanelAttr attr, int& value);
int GetPanelAttribute(int panel, PanelAttr attr, std::string& value); // Title
int SetActivePanel(int panel);
int SetActiveCtrl(int panel, int control);
int GetActivePanel();
// Icon of every window (e.g. an SVG from the program's resources). Negative when unreadable.
int SetApplicationIcon(const std::string& file);

// ---- controls ----------------------------------------------------------------------------
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, unsigned value);
int SetCtrlVal(int panel, int control, uint16_t value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, float value);
int SetCtrlVal(int panel, int control, std::string_view value);
int SetCtrlVal(int panel, int control, const char* value);
int GetCtrlVal(int panel, int control, int& value);
int GetCtrlVal(int panel, int control, uint16_t& value);
int GetCtrlVal(int panel, int control, double& value);
int GetCtrlVal(int panel, int control, float& value);
int GetCtrlVal(int panel, int control, std::string& value);

enum class Attr {
    Dimmed, Visible, Left, Top, Width, Height,
    TextColor, TextBgColor, TextFont, Precision, Label, ToolTip,
    TextPointSize,   // character height in pixels, as all panel geometry is in pixels
    RefreshGraph,    // graphs: automatic redraw on (1) or off (0)
    NumTraces,       // strip charts
    PointsPerScreen, // strip charts
    Frame,           // help boxes: frame visible (1) or not (0)
    ZPlanePosition   // 0: in front of every control and child panel of its panel; read: how
                     // many of those lie in front of it
};
int SetCtrlAttribute(int panel, int control, Attr attr, int value);
int SetCtrlAttribute(int panel, int control, Attr attr, std::string_view value);
int GetCtrlAttribute(int panel, int control, Attr attr, int& value);
int GetCtrlAttribute(int panel, int control, Attr attr, std::string& value);
int GetCtrlBoundingRect(int panel, int control, int& top, int& left, int& height, int& width);
// A mark beside a control that tells it apart by shape, not by colour alone (a filled
// triangle after its caption, or in the corner of a button), with `tip` as its tool tip and
// added to the control's own; an empty tip takes the mark away. GetCtrlMark: 1 marked (tip
// filled in), 0 not.
int SetCtrlMark(int panel, int control, std::string_view tip);
int GetCtrlMark(int panel, int control, std::string& tip);
constexpr const char* kCtrlMarkGlyph = "\u25B2"; // the mark as drawn
// Called around the callback of every Commit or ValueChanged event (nested ones too), before
// it (done false) and once it has returned (done true): for views that follow what the user
// changes on any panel. nullptr: none.
using EventObserver = void (*)(int panel, int control, Event event, bool done);
void SetEventObserver(EventObserver observer);

// Run-time text message; returns the new control id (above every id of the resource).
int NewCtrl(int panel, std::string_view label, int top, int left);
// Shows an image file in a picture control.
int DisplayImageFile(int panel, int control, const std::string& path);
// Replaces line `line` (0-based) of a text box; missing lines are added empty first.
int ReplaceTextBoxLine(int panel, int control, int line, std::string_view text);
// Application font name for TextFont (any standard font of the toolkit).
constexpr const char* VAL_APP_META_FONT = "NIApp";

// ---- graphs ----------------------------------------------------------------------------
enum class PlotStyle { ThinLine, ThinStep, Scatter };
enum class PointStyle { None, SolidCircle, EmptySquare };
enum class LineStyle { Solid, Dash, Dot };
enum class Axis { X, Y };
enum class AxisMode { Manual, Auto };

// Plots return a positive plot handle or a negative error.
int PlotXY(int panel, int control, std::span<const double> x, std::span<const double> y,
           PlotStyle style, PointStyle points, LineStyle line, int pointFrequency, int color);
int PlotXY(int panel, int control, std::span<const double> x, std::span<const uint16_t> y,
           PlotStyle style, PointStyle points, LineStyle line, int pointFrequency, int color);
int PlotPoint(int panel, int control, double x, double y, PointStyle style, int color);
int PlotRectangle(int panel, int control, double x1, double y1, double x2, double y2,
                  int color, int fillColor);
// A named plot stands in the graph's legend, with the colour it is drawn in (empty: not).
int SetPlotName(int panel, int control, int plotHandle, std::string_view name);
int DeleteGraphPlot(int panel, int control); // all plots at once
int DeleteGraphPlot(int panel, int control, int plotHandle); // one plot
int SetAxisScalingMode(int panel, int control, Axis axis, AxisMode mode, double min, double max);
int SetGraphCursor(int panel, int control, int cursor, double x, double y); // cursor 1..3
int GetGraphCursor(int panel, int control, int cursor, double& x, double& y);
int RefreshGraph(int panel, int control);

// Strip charts: `values` holds NumTraces values per point, interleaved.
int PlotStripChart(int panel, int control, std::span<const double> values);
int ClearStripChart(int panel, int control);
enum class TraceAttr { Color, Visible };
int SetTraceAttribute(int panel, int control, int trace, TraceAttr attr, int value);

// ---- tables ------------------------------------------------------------------------------
// Rows of text under the columns the resource file names; every column stays in view (long
// texts are shortened in their middle, whole in their tool tip). A click that selects a row sends
// ValueChanged, a double click or Enter on a row Commit (eventData1 = the row).
int SetTableRows(int panel, int control, const std::vector<std::vector<std::string>>& rows);
int GetTableRowCount(int panel, int control, int& rows);
int GetTableCell(int panel, int control, int row, int column, std::string& text);
int GetActiveTableRow(int panel, int control, int& row); // -1: none selected
// Every selected row, top to bottom (a table with "multi_select" in the resource file lets
// the user pick several with Ctrl or Shift).
int GetSelectedTableRows(int panel, int control, std::vector<int>& rows);
int SetActiveTableRow(int panel, int control, int row);  // -1: none; sends no event

// Calls tick every `seconds` while the panel is shown (0 or no tick: stops). For cheap
// refreshes only; the program's exchanges never run from here.
int SetPanelTimer(int panel, double seconds, void (*tick)());

// ---- pop-ups ----------------------------------------------------------------------------
// Modal pop-ups wait for a click. A signal that ends the program (CloseOnSignals) closes an
// open one as cancelled; once QuitUserInterface was called none opens any more.
// Whether a person can see a pop-up (false on the offscreen and minimal platforms).
bool DisplayAvailable();
int MessagePopup(std::string_view title, std::string_view text);
int ConfirmPopup(std::string_view title, std::string_view text); // 1 yes, 0 no
// A question with its own buttons, first the default: the number (1..n) of the button
// clicked, 0 when none was (closed as cancelled). Escape and the window's close button
// choose the last one.
int ChoicePopup(std::string_view title, std::string_view text, std::span<const std::string_view> buttons);
// One line typed by the user; `response` comes in as the line's first value and goes out as
// what was typed (at most maxLength characters). 1 OK, 0 cancelled (response unchanged).
int PromptPopup(std::string_view title, std::string_view message, std::string& response, int maxLength);
// One of `choices` (buttons), or Cancel. The index of the one chosen, -1 when cancelled; the
// popup responder's default is the first.
int ChoicePopup(std::string_view title, std::string_view text, const std::vector<std::string>& choices);
// Load: an existing file to read. Save: a file to write (the dialog asks before one is
// replaced). Ok: a file to write whose caller asks itself before replacing one. The button of
// Ok and Save says Save.
enum class FileButton { Ok, Load, Save };
// Positive when a file was chosen (path in pathOut), 0 when cancelled, negative on error.
int FileSelectPopup(std::string_view defaultDir, std::string_view defaultFile,
                    std::string_view filter, std::string_view title, FileButton button,
                    bool restrictDir, bool restrictExt, bool allowCancel, bool allowMakeDir,
                    std::string& pathOut);
// Without a default directory a file dialog opens in the folder a file of its kind (the
// filter's first extension: "csv", "png", ...; "" for none) was last chosen in. The program
// keeps these folders in its settings file.
std::string FileKindOf(std::string_view filter);
const std::map<std::string, std::string>& LastFolders();
void SetLastFolder(std::string_view kind, std::string_view dir);

// ---- files: platform/files.h (Qt Core only, shared with the sensor library) ----------------

// ---- menu bars and key shortcuts (ui_menu.cpp) --------------------------------------------------
// Menu items call back with the menu bar, the item, the item's data and the panel.
using MenuCallback = void (*)(int menuBar, int menuItem, void* callbackData, int panel);
// Gives a top-level panel a menu bar above its controls. The panel's coordinates and size
// stay those of its controls' area; the window grows by the bar. Returns the menu bar handle.
int NewMenuBar(int panel);
int NewMenu(int menuBar, std::string_view name);                 // returns the menu's id
int NewSubMenu(int menuBar, int menu, std::string_view name);    // returns the submenu's id
// `keys` is a key sequence such as "Ctrl+R" (empty for none). Returns the item's id.
int NewMenuItem(int menuBar, int menu, std::string_view name, std::string_view keys, MenuCallback cb,
                void* callbackData = nullptr);
int NewMenuSeparator(int menuBar, int menu);
enum class MenuAttr { Dimmed, Checkable, Checked, Name };
int SetMenuBarAttribute(int menuBar, int item, MenuAttr attr, int value);
int SetMenuBarAttribute(int menuBar, int item, MenuAttr attr, std::string_view value);
int GetMenuBarAttribute(int menuBar, int item, MenuAttr attr, int& value);
// A short text at the right end of the menu bar (empty hides it); clicking it triggers
// `item` (0: nothing). Where the bar has no room for all of it, a path in it loses its middle.
// `hint` (empty: none) is a line of its own in the tool tip, after the whole text.
int SetMenuBarStatus(int menuBar, int item, std::string_view text, std::string_view hint = {});
int GetMenuBarStatus(int menuBar, std::string& text);
// Keys that operate a control as a mouse click does: the press, then (toggles flip) the
// commit; nothing while the control is dimmed or hidden. The tool tip shows the keys.
int SetCtrlShortcut(int panel, int control, std::string_view keys);
// What a click does (see SetCtrlShortcut): 1 when it operated the control, 0 when dimmed,
// hidden or the press was swallowed.
int OperateCtrl(int panel, int control);
// Keys that close a top-level panel as its window's close button does (Event::Close to the
// panel's callback), e.g. "Esc" or "Ctrl+W".
int SetPanelCloseKeys(int panel, std::string_view keys);
// The keys of `fromPanel`'s window (its controls' shortcuts and its menu items' keys) work in
// `toPanel`'s window too, except keys that window already has (its own Esc). Keys added to
// `fromPanel` later are not shared.
int ShareWindowKeys(int fromPanel, int toPanel);
// Every key of the panel's window: keys and what they do (the menu item's name or the
// control's label), in the order they were given.
struct KeyUse {
    std::string keys;
    std::string what;
};
std::vector<KeyUse> WindowKeys(int panel);

// ---- the menu bar's indicators (ui_menu.cpp) ----------------------------------------------------
// A state in words at the right end of the menu bar, before the status text: a coloured mark
// (`color`, an RGB value; -1 none) and the words, which say the state on their own; the whole
// text in its tool tip (and `hint` on a line after it). Empty hides it. Clicking it triggers
// `item` (0: nothing).
int SetMenuBarIndicator(int menuBar, int item, std::string_view text, int color, std::string_view hint = {});
int GetMenuBarIndicator(int menuBar, std::string& text, int& color);
// A short mark ("2 messages") between the indicator and the status text; empty hides it.
// Clicking it triggers `item`.
int SetMenuBarMark(int menuBar, int item, std::string_view text);
int GetMenuBarMark(int menuBar, std::string& text);

// ---- text windows (ui_menu.cpp) ----------------------------------------------------------------
// A window of read-only text that stays open beside the program (not modal: a stream goes on),
// one per title; shown again with the new text when it is open. Esc and Ctrl+W close it.
int ShowTextWindow(std::string_view title, std::string_view text);
// The text of the open window with that title; false when none is shown.
bool TextWindowShown(std::string_view title, std::string& text);

// Calls fn(data) from the event loop, after the callback running now has returned.
void PostDeferredCall(void (*fn)(void*), void* data);

// ---- export (ui_menu.cpp) ------------------------------------------------------------------------
// Whether this build writes SVG (it needs Qt SVG, which not every build has).
bool SvgExportAvailable();
// A graph or strip chart as it is drawn, to a PNG, SVG or PDF file chosen by the extension
// (SVG only where SvgExportAvailable). A PNG has `scale` times the size the panel gives the
// graph, and says `dotsPerInch` when given (0: nothing said).
int SaveGraphImage(int panel, int control, const std::string& path, double scale = 1.0, int dotsPerInch = 0);
// The size the panel gives a graph, as exports lay it out.
int GetGraphExportSize(int panel, int control, int& width, int& height);
// The same drawing as an image, `scale` times the size the panel gives the graph (sharp on a
// printed page).
class QImage;
int GraphImage(int panel, int control, double scale, QImage& image);
// Plain text laid out on an A4 page of a PDF file.
int TextToPdf(const std::string& path, std::string_view title, std::string_view text);
