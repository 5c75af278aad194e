// Test hooks of the user-interface layer: the popup responder, event injection and a view
// of what graphs hold. Production code never calls these.
#pragma once

#include "platform/ui.h"

#include <string>
#include <vector>

// ---- popup responder --------------------------------------------------------------------------
// While enabled, pop-ups never show a dialog: they record the call and return the next
// queued answer, or a default (message 1, confirm 0, file selection, prompt and choice 0 =
// cancelled).
// A prompt's answer text is the queued path.
void PopupResponderEnable(bool on);
void QueuePopupAnswer(int result, std::string path = {});
enum class PopupKind { Message, Confirm, FileSelect, Prompt, Choice };
struct PopupCall {
    PopupKind kind;
    std::string title;
    std::string text;        // message text, or the default file for FileSelect
    std::vector<std::string> buttons; // a choice's buttons, in order
    std::string dir;         // FileSelect: the folder the dialog opens in
};
std::vector<PopupCall> TakePopupCalls(); // returns and clears the record

// ---- event injection ------------------------------------------------------------------------
// Calls the control's (or, with control 0, the panel's) callback as the event loop would.
// Returns the callback's result, or negative when none is bound.
int FireEvent(int panel, int control, Event event, int eventData1 = 0, int eventData2 = 0);
// A complete mouse click on a button: LeftClick, then Commit (unless the press was swallowed).
int ClickCtrl(int panel, int control);

// ---- graph contents ---------------------------------------------------------------------------
enum class PlotKind { XY, Point, Rectangle };
struct PlotInfo {
    PlotKind kind;
    std::vector<double> x, y; // rectangle: x = {x1, x2}, y = {y1, y2}
    int color;
    int fillColor;
};
std::vector<PlotInfo> GetGraphPlots(int panel, int control);
int GetAxisRange(int panel, int control, Axis axis, double& min, double& max);
// Number of points a strip chart holds per trace, and the values of one trace.
std::vector<double> GetStripChartTrace(int panel, int control, int trace);
// Counts redraws of a graph, whole or of its data (for checking that automatic redraw is off).
int GetGraphRedrawCount(int panel, int control);
// Everything a graph holds in its plotting library: plottables, items and layout elements.
int GetGraphObjectCount(int panel, int control);
// Called at the start of every paced repaint (nullptr: none).
void SetPaintObserver(void (*observer)());
// The window a panel lives in (its widget for a top-level panel), for tests that drive the
// toolkit directly (menus, keys). Null for an unknown handle.
class QWidget;
QWidget* PanelWindow(int panel);
// Text box contents line by line.
std::vector<std::string> GetTextBoxLines(int panel, int control);

// ---- widgets ----------------------------------------------------------------------------------
// The widget a control takes its input with, and a panel's widget, for Qt's test helpers
// (clicks and keys that reach the program the way a person's do). Null when unknown.
class QWidget;
QWidget* GetCtrlInputWidget(int panel, int control);
// Off: numeric displays draw their frame through the style on every repaint, as plain boxes do.
void SetCachedDisplayFrames(bool on);
QWidget* GetPanelWidget(int panel);
// What a read-only text field shows of its text where it has no room for all, and the tool tip
// it then gives.
std::string GetCtrlShownText(int panel, int control);
std::string GetCtrlShownToolTip(int panel, int control);
