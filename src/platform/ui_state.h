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
#include <deque>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QCustomPlot;
class GraphPlot;
class QLineEdit;
class QAbstractSpinBox;
class QCPAbstractPlottable;
class QCPAbstractItem;
class QCPItemStraightLine;
class QCPItemTracer;
class QCPGraph;
class QCPItemRect;

enum class Kind {
    CommandButton, ToggleButton, RadioButton, CheckBox, Numeric, Slider, Ring, TextMsg,
    TextBox, String, Led, Decoration, Picture, Graph, StripChart, Table
};
enum class DataType { Int, U16, Double, Float };

struct PlotEntry {
    PlotKind kind;
    QPointer<QCPAbstractPlottable> plottable; // XY and Point
    QPointer<QCPAbstractItem> item;           // Rectangle
    int color;
    int fillColor;
    std::array<double, 4> corners{}; // rectangle: x1, y1, x2, y2 as given
    QString name;                     // in the legend when not empty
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
    bool lookChanged = true; // something besides plots and cursors changed since the last whole replot
    bool xAuto = false, yAuto = false;
    std::array<GraphCursor, 3> cursors;
    std::deque<QPointer<QCPGraph>> spareGraphs;  // deleted plots, hidden, for reuse
    std::deque<QPointer<QCPItemRect>> spareRects;
    // strip chart
    int traces = 1;
    int pointsPerScreen = 100;
    double nextKey = 0.0; // x of the next point, counts every point ever plotted
    int scrolledOut = 0;  // points scrolled out since the traces were last squeezed
    std::array<int, MAX_TRACES> traceColor{};
    std::array<bool, MAX_TRACES> traceVisible{};
    std::array<QString, MAX_TRACES> traceName{}; // legend entry; empty: not in the legend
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
    bool fitText = false;    // a text box that takes the size of its text (help boxes)
    double min = 0.0, max = 0.0;
    int ledLit = -1;         // a lamp's value as set last (-1: as built)
    std::unique_ptr<GraphState> graph;
    // Growing with a resizable panel: the rect at the panel's designed size, and how the
    // extra room beyond that size moves or stretches it (Anchor bits).
    QRect baseRect;
    int anchor = 0;
    std::string toolTip;     // the tip as the program set it; shown with the shortcut's keys
    std::string shortcut;    // keys that operate the control, empty for none
    QPointer<QLabel> mark;   // the mark beside the control (SetCtrlMark), made on first use
    std::string markTip;     // its tip; empty: not marked
};

enum Anchor : int { kAnchorWidth = 1, kAnchorHeight = 2, kAnchorDown = 4 };

struct Panel {
    int handle = 0;
    int parent = 0;
    int resource = 0;
    QPointer<QWidget> widget;
    UiCallback cb = nullptr;
    std::map<int, std::unique_ptr<Control>> controls;
    int nextNewId = 1;
    QSize designSize;        // size in the resource file, in panel units
    bool dialog = false;     // own window that belongs to its parent panel
    // A window's zoom: panel units to pixels. Below its designed size a resizable window
    // shows its content smaller instead of cutting it off (1.0 at the designed size and above).
    double zoom = 1.0;
    QRect place;             // a child panel's place in its parent, in panel units
    QPoint dialogOffset;     // a dialog's place relative to its parent's window
    // A window with a menu bar holds its controls in `area`, below the bar; the panel's
    // coordinates and size are those of the area.
    QPointer<QWidget> area;
    QPointer<QWidget> menuBar;
};

// Where a panel's controls and child panels live: the area below a menu bar, or the panel.
inline QWidget* AreaOf(const Panel& p) { return p.area ? p.area.data() : p.widget.data(); }
// The zoom of the window a panel is shown in, and panel units turned into its pixels.
double ZoomOf(int panel);
QRect ToPixels(const QRect& r, double zoom);
// Height of the panel's menu bar, 0 without one.
int MenuBarHeight(const Panel& p);
// The tool tip shown for a control: its text and, when it has one, its shortcut.
QString ShownToolTip(const Control& c);

// ---- tables and look-ups (ui_panels.cpp) ------------------------------------------------
Panel* FindPanel(int panel);
// Looks up a control; `err` gets UIE_BAD_HANDLE or UIE_BAD_CONTROL when it returns null.
Control* FindCtrl(int panel, int control, int& err);
void ControlTableChanged(); // after a panel or control was added or dropped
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
// Slider positions are whole steps of 10^-precision; a value is clamped into the control's
// range and the steps into the int range.
double SliderScale(const Control& c);
int SliderSteps(const Control& c, double value);
void ApplyLook(Control& c);   // font, colours, frame
void PlaceControl(Control& c); // box, label and unit at c.rect
void FitTextBox(Control& c);   // a fit_text box to the size of its text
// The mark of SetCtrlMark at its place: after the caption, or in the top right corner of a
// control without one; shown while the control is shown and marked (ui_marks.cpp).
void PlaceMark(Control& c);
// Watches a widget (and its children) for mouse and key input on behalf of a control.
void HookInput(QWidget* w, int panel, int control);
QColor ToQColor(int rgb);
constexpr const char* LED_VALUE = "ledValue"; // the LED's value, read when it paints
int FromQColor(const QColor& c);

// ---- tables (ui_table.cpp) ------------------------------------------------------------------
QWidget* MakeTable(Control& c, const class QJsonObject& o, QWidget* parent);

// ---- graphs (ui_graph.cpp) ------------------------------------------------------------------
void SetupGraph(Control& c, bool strip, const class QJsonObject& o, QWidget* parent);
GraphPlot* PlotOf(const Control& c); // every graph and strip chart has one
int SetGraphAttribute(Control& c, Attr attr, int value);
int GetGraphAttribute(const Control& c, Attr attr, int& value);
void SetGraphLabel(Control& c, const QString& text);
// Lays the legend out in as many lines as a graph `width` pixels wide needs.
class QFontMetrics;
void FitLegend(QCustomPlot* plot, int width);
// Tick labels apart and axis titles no longer than their axes (before every replot).
void FitAxes(QCustomPlot* plot);
// A text for `room` pixels that cuts no figure or word in the middle: whole when it fits, else
// its paths lose their middle (each "  \u00b7  " part keeps what stands before and after its path),
// else it keeps its beginning up to the last whole word, followed by "\u2026".
QString FitText(const QString& text, const QFontMetrics& fm, int room);
// What a read-only text field shows of its text, and its tool tip then (the whole text added
// where it shows less).
class QLineEdit;
QString ShownIndicatorText(const QLineEdit* field);
QString IndicatorToolTip(const QLineEdit* field);

// ---- paced painting (ui_paint.cpp) -----------------------------------------------------------
void InstallPaintPacer();              // once the application object exists
// Replotted by the next paced repaint: the data layer alone when only plots or cursors
// changed since the last one, else the whole.
void MarkPlotDirty(GraphPlot* plot, bool dataOnly = false);
bool PaintPaced(); // a stream has set a gate: every repaint waits for the pacer
// A text field set while painting is paced takes its text with the next repaint: texts set in
// between would never be seen, and each one costs a text layout. Reads see the held text.
void HoldText(QLineEdit* field, const QString& text);
const QString* HeldText(const QLineEdit* field); // null when none is held
void DropHeldText(const QLineEdit* field);
// The same for a read-only numeric display: a moving edge changes its number with every
// frame, and each change lays the text out and repaints the box.
void HoldNumber(QAbstractSpinBox* box, double value);
const double* HeldNumber(const QAbstractSpinBox* box); // null when none is held, or shown unset
void DropHeldNumber(const QAbstractSpinBox* box);
// A display that can show a held number without taking it as its value: it draws the number's
// text in its field as the field would, but leaves the box's value, its text and its frame as
// they are. Taking a value runs the field's whole line editing (validation, a new layout,
// accessibility notes) and repaints the box and the panel behind it. The shown number becomes
// the value when the stream's gate goes (or when the box is set otherwise meanwhile).
class NumberShower {
public:
    // false when this display cannot show it so (then it takes the value as usual)
    virtual bool ShowNumber(double value) = 0;
    virtual void EndShowing() = 0; // the field shows its own text again
protected:
    ~NumberShower() = default;
};

// ---- pop-ups (ui_popups.cpp) ------------------------------------------------------------------
// Closes every modal pop-up and file dialog that is waiting for the user, as cancelled.
void CancelPopups();

// ---- closes without a person (ui_signals.cpp) ---------------------------------------------------
// True once the desktop session has asked the program to end (log-off, shut-down): a window's
// close from then on is not a person's.
bool CloseUnattended();

// ---- event loop (ui_loop.cpp) ---------------------------------------------------------------
void EnsureApplication();
