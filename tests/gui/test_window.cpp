// The main window as a desk tool: it grows (the graphs take the room, the rest keeps its
// place), has a minimum size, comes back with the right double-click; the roll graph names
// its time axis and traces; the connection dialog is a window of its own.
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include "app/conndialog.h"
#include "app/main.h"
#include "commands/maintenance.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "program_panels.h"
#include "real_widgets.h"

namespace {

struct Box {
    int top, left, height, width;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "top " << b.top << " left " << b.left << " height " << b.height << " width " << b.width;
}

Box BoxOf(int control)
{
    Box b{};
    GetCtrlBoundingRect(pPA, control, b.top, b.left, b.height, b.width);
    return b;
}

int PanelAttribute(int panel, PanelAttr a)
{
    int v = -1;
    GetPanelAttribute(panel, a, v);
    return v;
}

class Window : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        DisplayPanel(pPA);
        SetPanelSize(pPA, 548, 780);
    }
    void TearDown() override { HidePanel(pPA); }
};

TEST_F(Window, GraphsTakeTheExtraRoomAndEveryOtherControlKeepsItsPlace)
{
    const int graphs[] = {PANEL_VIDEOGRAPH, PANEL_ROLLGRAPH, PANEL_SPAREGRAPH};
    const int fixed[] = {PANEL_RUN, PANEL_STOP, PANEL_CONNECT, PANEL_EBEG, PANEL_EEND, PANEL_RESET,
                         PANEL_TOGG_CALIB, PANEL_RAM};
    const int below[] = {PANEL_MM, PANEL_PIXEL, PANEL_LEDGE, PANEL_TOLUP_MM, PANEL_COMPORT, PANEL_INLED};
    std::map<int, Box> before;
    for (int c : {PANEL_VIDEOGRAPH, PANEL_ROLLGRAPH, PANEL_SPAREGRAPH, PANEL_RUN, PANEL_STOP, PANEL_CONNECT,
                  PANEL_EBEG, PANEL_EEND, PANEL_RESET, PANEL_TOGG_CALIB, PANEL_RAM, PANEL_MM, PANEL_PIXEL,
                  PANEL_LEDGE, PANEL_TOLUP_MM, PANEL_COMPORT, PANEL_LINE, PANEL_INLED, PANEL_BARGRAPH,
                  PANEL_STATUS})
        before[c] = BoxOf(c);
    const QSize plotBefore = GetCtrlInputWidget(pPA, PANEL_VIDEOGRAPH)->size();

    const int dw = 301, dh = 157;
    SetPanelSize(pPA, 548 + dh, 780 + dw);
    for (int c : graphs) {
        const Box b = before[c];
        EXPECT_EQ(BoxOf(c), (Box{b.top, b.left, b.height + dh, b.width + dw})) << "graph " << c;
    }
    EXPECT_EQ(GetCtrlInputWidget(pPA, PANEL_VIDEOGRAPH)->size(), plotBefore + QSize(dw, dh));
    for (int c : fixed)
        EXPECT_EQ(BoxOf(c), before[c]) << "control " << c;
    for (int c : below) {
        const Box b = before[c];
        EXPECT_EQ(BoxOf(c), (Box{b.top + dh, b.left, b.height, b.width})) << "control " << c;
    }
    for (int c : {PANEL_BARGRAPH, PANEL_STATUS, PANEL_LINE}) { // the device field's texts get the room too
        const Box b = before[c];
        EXPECT_EQ(BoxOf(c), (Box{b.top + dh, b.left, b.height, b.width + dw})) << "control " << c;
    }

    // A person's right double-click on the background restores the designed size and layout.
    QWidget* panel = GetPanelWidget(pPA);
    DoubleClick(panel, Qt::RightButton, QPoint(panel->width() - 3, 300));
    EXPECT_EQ(PanelAttribute(pPA, PanelAttr::Width), 780);
    EXPECT_EQ(PanelAttribute(pPA, PanelAttr::Height), 548);
    for (const auto& [c, b] : before)
        EXPECT_EQ(BoxOf(c), b) << "control " << c;
}

// On a screen that holds it, the window is never smaller than designed: nothing is drawn
// smaller, nothing is cut (the 200 % runs of the Fit tests check the screens that do not).
TEST_F(Window, KeepsItsDesignedSizeAsItsLeast)
{
    const Box run = BoxOf(PANEL_RUN), graph = BoxOf(PANEL_VIDEOGRAPH);
    const QSize screen = PanelWindow(pPA)->screen()->availableGeometry().size();
    ASSERT_GE(screen.width(), 780);
    for (const QSize& asked : {QSize(585, 411), QSize(100, 100)}) {
        SetPanelSize(pPA, asked.height(), asked.width());
        EXPECT_EQ(PanelAttribute(pPA, PanelAttr::Width), 780);
        EXPECT_EQ(PanelAttribute(pPA, PanelAttr::Height), 548);
        EXPECT_EQ(BoxOf(PANEL_RUN), run);
        EXPECT_EQ(BoxOf(PANEL_VIDEOGRAPH), graph);
        EXPECT_EQ(GetCtrlInputWidget(pPA, PANEL_STATUS)->geometry().width(), 764);
    }
}

TEST_F(Window, RollGraphStatesItsTimeAxisAndNamesItsTraces)
{
    auto* plot = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, PANEL_ROLLGRAPH));
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->xAxis->label(), "time [frames, one per measurement, newest at right]");
    EXPECT_EQ(plot->yAxis->label(), "pixel");
    ASSERT_TRUE(plot->legend->visible());
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::NumTraces, 6); // as each RUN sample sets it
    QStringList names;
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i)))
            names << item->plottable()->name();
    EXPECT_EQ(names, (QStringList{"tolerance limits", "teach value", "measured value, analog-output range"}));
    // The video graph keeps its pixel axis.
    auto* video = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, PANEL_VIDEOGRAPH));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->xAxis->label(), "pixel");
}

TEST_F(Window, ConnectionDialogIsAWindowWithItsTitleAndClosingItDiscards)
{
    QWidget* dialog = GetPanelWidget(pConn);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->windowTitle(), "RS-232 connection");
    EXPECT_EQ(dialog->parentWidget(), GetPanelWidget(pPA)) << "it belongs to the main window";

    SetCtrlVal(pConn, CONN_PORT, 4);
    SetCtrlVal(pPA, PANEL_CONNECT, 1); // the toggle as the click leaves it
    OpenConnectionDialog();
    EXPECT_TRUE(dialog->isVisible());
    // Placed as before, in coordinates of the main panel, as far as the screen lets it.
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << "on the screen";
    const int left = PanelAttribute(pConn, PanelAttr::Left), top = PanelAttribute(pConn, PanelAttr::Top);
    EXPECT_TRUE(left == 336 || (left < 336 && dialog->frameGeometry().right() == screen.right())) << left;
    EXPECT_TRUE(top == 290 || (top < 290 && dialog->frameGeometry().bottom() == screen.bottom())) << top;

    SetCtrlVal(pConn, CONN_PORT, 9);
    dialog->close(); // the window's close button
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Val(pPA, PANEL_CONNECT), 0);
    EXPECT_EQ(Val(pConn, CONN_PORT), 4);
}

} // namespace
