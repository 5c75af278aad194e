// The program's panels driven by a person's input on the real widgets: typed tolerances,
// and the help boxes a right click brings up.
#include <gtest/gtest.h>

#include <string>

#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "program_panels.h"
#include "real_widgets.h"
#include "views/panelmap.h"

namespace {

class RealInput : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        softversion = 322;
        ccdvirtpixel = 4096;
        SetPanelValues();
        DisplayPanel(pPA);
    }
    void TearDown() override { HidePanel(pPA); }

    static double Dbl(int panel, int control)
    {
        double v = -1;
        GetCtrlVal(panel, control, v);
        return v;
    }
};

TEST_F(RealInput, TypedTolerancesAreBoundedAndFollowedByTheMillimetreDisplays)
{
    parameter.umSlope = 10240; // 10 micrometres per pixel, on the calibration panel too
    SetPanelValues();
    ClickWidget(pPA, PANEL_TOGG_PARA1);
    struct Case {
        bool upper;
        uint16_t teach;
        const char* typed;
        uint16_t expected;
    };
    const Case cases[] = {
        {false, 512, "600", 511},
        {false, 512, "512", 512}, // equal to the bound: stays
        {true, 3900, "500", 195},
        {true, 3900, "196", 196}, // teach + t equal to the pixel count: stays
        {true, 100, "3000", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.upper ? " upper" : " lower"));
        parameter.teachValue = c.teach;
        const int control = c.upper ? PARA1_TOLUP : PARA1_TOLLO;
        SetCtrlVal(pPA, c.upper ? PANEL_TOLUP_MM : PANEL_TOLLO_MM, -1.0);
        TypeInto(pPara1, control, c.typed);
        EXPECT_EQ(Val(pPara1, control), c.expected);
        EXPECT_NEAR(Dbl(pPA, c.upper ? PANEL_TOLUP_MM : PANEL_TOLLO_MM), c.expected / 100.0, 1e-9);
        GetPanelValues();
        EXPECT_EQ(c.upper ? parameter.upperTolerance : parameter.lowerTolerance, c.expected);
    }
}

// The handlers that act on commit get it from the real widgets too: a typed evaluation begin,
// a drop-down choice, a released slider.
TEST_F(RealInput, HandlersActOnWhatTheWidgetsSend)
{
    TypeInto(pPA, PANEL_EBEG, "0"); // below the first pixel
    EXPECT_EQ(Val(pPA, PANEL_EBEG), 1);

    ClickWidget(pPA, PANEL_TOGG_PARA1);
    ASSERT_TRUE(PickItem(pPara1, PARA1_ANAMODE, 2));
    EXPECT_EQ(Attribute(pPA, PANEL_RESET, Attr::Visible), 1);
    ASSERT_TRUE(PickItem(pPara1, PARA1_ANAMODE, 0));
    EXPECT_EQ(Attribute(pPA, PANEL_RESET, Attr::Visible), 0);

    ClickWidget(pPA, PANEL_TOGG_DIAG);
    ASSERT_TRUE(PickItem(pDiag, DIAG_PTRIG_MODE, 2));
    EXPECT_EQ(Attribute(pDiag, DIAG_PTRIG_AUTOTHD, Attr::Visible), 1);
    EXPECT_EQ(Attribute(pDiag, DIAG_PTRIG_THD, Attr::Visible), 0);
    ClickWidget(pDiag, DIAG_CHECK_EDGE);
    std::string verdict;
    GetCtrlVal(pDiag, DIAG_VERDICT_EDGE, verdict);
    EXPECT_EQ(verdict, "activated");

    ClickWidget(pPA, PANEL_TOGG_PARA2);
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    DragSlider(pPara2, PARA2_VTHD, 500);
    EXPECT_EQ(Attribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible), 1); // redrawn on the release
    EXPECT_EQ(Attribute(pPA, PANEL_ROLLGRAPH, Attr::Visible), 0);
}

// After a right click on any control with a help text, the help box lies wholly inside its
// panel and nothing covers it: the control's own child panel, shown, stays behind it.
TEST_F(RealInput, HelpBoxesLieInsideTheirPanelAndInFront)
{
    struct Spot {
        int* panel;
        int control;
        int toggle; // the panel toggle that shows the control's child panel, 0: none
    };
    const Spot spots[] = {
        {&pPA, PANEL_RUN, 0},           {&pPA, PANEL_STOP, 0},        {&pPA, PANEL_VIDEO, 0},
        {&pPA, PANEL_RESET, 0},         {&pPA, PANEL_ZOOM, 0},        {&pPA, PANEL_SEND, 0},
        {&pPA, PANEL_GET, 0},           {&pPA, PANEL_EBEG, 0},        {&pPA, PANEL_EEND, 0},
        {&pPA, PANEL_CONNECT, 0},       {&pPA, PANEL_ROLLGRAPH, 0},   {&pPA, PANEL_VIDEOGRAPH, 0},
        {&pPA, PANEL_BARGRAPH, 0},
        {&pPara1, PARA1_EVALMODE, PANEL_TOGG_PARA1}, {&pPara1, PARA1_POLARITY, PANEL_TOGG_PARA1},
        {&pPara1, PARA1_AVERAGE, PANEL_TOGG_PARA1},  {&pPara1, PARA1_ZOOMMODE, PANEL_TOGG_PARA1},
        {&pPara1, PARA1_TRIGMODE, PANEL_TOGG_PARA1}, {&pPara1, PARA1_ANAMODE, PANEL_TOGG_PARA1},
        {&pPara1, PARA1_TOLUP, PANEL_TOGG_PARA1},    {&pPara1, PARA1_TOLLO, PANEL_TOGG_PARA1},
        {&pPara2, PARA2_POWER, PANEL_TOGG_PARA2},    {&pPara2, PARA2_VTHD, PANEL_TOGG_PARA2},
        {&pPara2, PARA2_VTHDMODE, PANEL_TOGG_PARA2}, {&pPara2, PARA2_FILTER, PANEL_TOGG_PARA2},
        {&pPara2, PARA2_FREE, PANEL_TOGG_PARA2},     {&pPara2, PARA2_TEACHVALUE, PANEL_TOGG_PARA2},
        {&pPara2, PARA2_TEACH, PANEL_TOGG_PARA2},    {&pPara2, PARA2_SAVETHD, PANEL_TOGG_PARA2},
        {&pDiag, DIAG_VLOWLIMIT, PANEL_TOGG_DIAG},   {&pDiag, DIAG_PTRIG_MODE, PANEL_TOGG_DIAG},
        {&pDiag, DIAG_CHECK_VLOW, PANEL_TOGG_DIAG},  {&pDiag, DIAG_CHECK_EDGE, PANEL_TOGG_DIAG},
        {&pConn, CONN_TRY, 0},          {&pConn, CONN_ACCEPT, 0},     {&pConn, CONN_DISCARD, 0},
    };
    const int graphs[] = {PANEL_SPAREGRAPH, PANEL_VIDEOGRAPH, PANEL_ROLLGRAPH};
    for (const Spot& s : spots) {
        SCOPED_TRACE("panel " + std::to_string(*s.panel) + " control " + std::to_string(s.control));
        if (s.toggle)
            ClickWidget(pPA, s.toggle);
        else
            ClickWidget(pPA, PANEL_TOGG_DIAG); // some child panel is always shown
        if (*s.panel == pConn)
            DisplayPanel(pConn);
        for (int g : graphs) // the graphs share one place; the clicked one is in front
            SetCtrlAttribute(pPA, g, Attr::Visible, g == s.control || (g == PANEL_ROLLGRAPH && s.control == PANEL_BARGRAPH));
        SetCtrlAttribute(*s.panel, s.control, Attr::Visible, 1);
        SetCtrlAttribute(*s.panel, s.control, Attr::Dimmed, 0);
        const int boxPanel = *s.panel == pConn ? pConn : pPA;
        const int boxes[] = {*s.panel == pConn ? CONN_HELP : PANEL_HELP1, PANEL_HELP2};
        for (int b : boxes)
            SetCtrlAttribute(boxPanel, b, Attr::Visible, 0);

        RightClick(*s.panel, s.control);
        int box = 0;
        for (int b : boxes)
            if (Attribute(boxPanel, b, Attr::Visible) == 1)
                box = b;
        ASSERT_NE(box, 0) << "no help box shown";

        int top = 0, left = 0, height = 0, width = 0, panelWidth = 0, panelHeight = 0;
        GetCtrlBoundingRect(boxPanel, box, top, left, height, width);
        GetPanelAttribute(boxPanel, PanelAttr::Width, panelWidth);
        GetPanelAttribute(boxPanel, PanelAttr::Height, panelHeight);
        EXPECT_GE(left, 0);
        EXPECT_GE(top, 0);
        EXPECT_LE(left + width, panelWidth);
        EXPECT_LE(top + height, panelHeight);

        // What a person sees at the box's corners and centre is the box.
        QWidget* panelWidget = FindPanel(boxPanel)->widget;
        QWidget* boxWidget = InputWidget(boxPanel, box);
        const QRect r(left, top, width, height);
        for (const QPoint p : {r.center(), r.topLeft() + QPoint(2, 2), r.topRight() + QPoint(-2, 2),
                               r.bottomLeft() + QPoint(2, -2), r.bottomRight() + QPoint(-2, -2)}) {
            QWidget* seen = panelWidget->childAt(p);
            EXPECT_TRUE(seen == boxWidget || boxWidget->isAncestorOf(seen))
                << "at " << p.x() << "," << p.y() << ": " << (seen ? seen->metaObject()->className() : "nothing");
        }
        SetCtrlAttribute(boxPanel, box, Attr::Visible, 0);
        if (*s.panel == pConn)
            HidePanel(pConn);
    }
}

// Where the box fits, it stands where the table puts it.
TEST_F(RealInput, AHelpBoxThatFitsKeepsItsPlace)
{
    ClickWidget(pPA, PANEL_TOGG_PARA1);
    SetCtrlAttribute(pPA, PANEL_HELP1, Attr::Visible, 0);
    RightClick(pPara1, PARA1_EVALMODE);
    int top = 0, left = 0, height = 0, width = 0, pl = 0, pt = 0;
    GetCtrlBoundingRect(pPara1, PARA1_EVALMODE, top, left, height, width);
    GetPanelAttribute(pPara1, PanelAttr::Left, pl);
    GetPanelAttribute(pPara1, PanelAttr::Top, pt);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Left), pl + left + width + 20);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Top), pt + top - 10);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::ZPlanePosition), 0);
}

} // namespace
