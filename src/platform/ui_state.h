// Private state of the user-interface layer, shared by its source files only.
//
// Principles of operation
//   The layer owns every panel in one table keyed by handle; each panel owns its controls in
//   a table keyed by control number. Qt objects are reached through QPointer so that a
//   widget deleted behind our back reads as null instead of dangling. Event hooks and signal
//   connections capture (panel, control) numbers, never pointers, and look the control up
//   again when they fire: a callback may discard the very panel whose event it handles.
//   A control has a box (the positioned widget) and an input (the widget holding the value
//   and receiving input); they differ only where the control is a small composite (slider
//   with its value display). Labels and units are separate labels placed beside the box.
#pragma once

#include "platform/ui.h"
#include "platform/ui_testing.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QCustomPlot;
class QCPAbstractPlottable;
class QCPAbstractItem;
class QCPItemStraightLine;
class QCPItemTracer;

enum class Kind {
    CommandButton, ToggleButton, RadioButton, CheckBox, Numeric, Slider, Ring, TextMsg,
    TextBox, String, Led, Decoration, Picture, Graph, StripChart
};
enum class DataType { Int, U16, Double, Float };

struct PlotEntry {
    PlotKind kind;
    QPointer<QCPAbstractPlottable> plottable; // XY and Point
    QPointer<QCPAbstractItem> item;           // Rectangle
    int color;
    int fillColor;
    std::array<double, 4> corners{}; // rectangle: x1, y1, x2, y2 as given
};

struct GraphCursor {
    bool shown = false;
    double x = 0.0, y = 0.0;
    QPointer<QCPItemStraightLine> line;
    QPointer<QCPItemTracer> marker;
};

constexpr int MAX_TRACES = 16;

struct GraphState {
    std::map<int, PlotEntry> plots; // by plot handle
    int nextPlot = 1;
    bool autoRefresh = true;
    bool xAuto = false, yAuto = false;
    int redraws = 0;
    std::array<GraphCursor, 3> cursors;
    // strip chart
    int traces = 1;
    int pointsPerScreen = 100;
    double nextKey = 0.0; // x of the next point, counts every point ever plotted
    std::array<int, MAX_TRACES> traceColor{};
    std::array<bool, MAX_TRACES> traceVisible{};
};

struct Control {
    int panel = 0;
    int id = 0;
    Kind kind = Kind::TextMsg;
    DataType type = DataType::Int;
    QPointer<QWidget> box;   // the positioned widget
    QPointer<QWidget> input; // value and input widget
    QPointer<QLabel> label;  // caption beside the box (not for buttons and text messages)
    QPointer<QLabel> unit;   // unit right of a numeric field
    QPointer<QLabel> valueText; // slider value display
    UiCallback cb = nullptr;
    QRect rect;              // box geometry in panel coordinates
    std::string labelText;
    std::string onText, offText;
    std::string fontName = VAL_APP_META_FONT;
    int textColor = -1;      // -1: the style's colour
    int bgColor = -1;
    int pointSize = 0;       // 0: the application font's size
    int precision = 0;
    bool bold = false;
    int frame = -1;          // -1: the kind's default
    bool sizeToText = false; // run-time text messages grow and shrink with their text and font
    double min = 0.0, max = 0.0;
    std::unique_ptr<GraphState> graph;
};

struct Panel {
    int handle = 0;
    int parent = 0;
    int resource = 0;
    QPointer<QWidget> widget;
    UiCallback cb = nullptr;
    std::map<int, std::unique_ptr<Control>> controls;
    int nextNewId = 1;
};

// ---- tables and look-ups (ui_panels.cpp) ------------------------------------------------
Panel* FindPanel(int panel);
// Looks up a control; `err` gets UIE_BAD_HANDLE or UIE_BAD_CONTROL when it returns null.
Control* FindCtrl(int panel, int control, int& err);
int AddPanel(std::unique_ptr<Panel> p); // returns the new handle
UiCallback LookupCallback(const std::string& name, bool& found);

// Calls the bound callback of a control (control 0: the panel's). -1 when none is bound.
int Dispatch(int panel, int control, Event event, int eventData1 = 0, int eventData2 = 0);

// ---- building (ui_build.cpp) --------------------------------------------------------------
// Creates the widgets of a control from its description inside the panel widget.
// UIE_NO_ERROR or UIE_BAD_RESOURCE (unknown kind, missing id).
int BuildControl(Control& c, const class QJsonObject& o, QWidget* panelWidget);
// Makes the panel's widget: a window (parent null) or a child area of the parent panel.
QWidget* MakePanelWidget(int handle, QWidget* parent);
void ApplyLook(Control& c);   // font, colours, frame
void PlaceControl(Control& c); // box, label and unit at c.rect
// Watches a widget (and its children) for mouse and key input on behalf of a control.
void HookInput(QWidget* w, int panel, int control);
QColor ToQColor(int rgb);
constexpr const char* LED_VALUE = "ledValue"; // the LED's value, read when it paints
int FromQColor(const QColor& c);

// ---- graphs (ui_graph.cpp) ------------------------------------------------------------------
void SetupGraph(Control& c, bool strip, const class QJsonObject& o, QWidget* parent);
QCustomPlot* PlotOf(const Control& c);
int SetGraphAttribute(Control& c, Attr attr, int value);
int GetGraphAttribute(const Control& c, Attr attr, int& value);
void SetGraphLabel(Control& c, const QString& text);

// ---- pop-ups (ui_popups.cpp) ------------------------------------------------------------------
// Closes every modal pop-up and file dialog that is waiting for the user, as cancelled.
void CancelPopups();

// ---- event loop (ui_loop.cpp) ---------------------------------------------------------------
void EnsureApplication();
