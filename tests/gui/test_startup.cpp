// Start-up without a sensor: the look of the panels after InitVars, a failed port opening
// and InitGUI.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"

namespace {

// Runs the program's start sequence against a serial port that cannot be opened and checks the
// state the panels and variables are left in. The fixture repeats the sequence before each test:
// variables first, then the failed opening, then the GUI set-up, which therefore meets the error
// already present. The tests only read the result back, through control values, attributes,
// cursors and plots, so they need no sensor and do not depend on each other's order.
class StartUp : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the start sequence would go on with panels that may be missing.
        if (HasFatalFailure())
            return;
        InitVars();
        // Port 1 is bound to a path that does not exist, so the opening fails whatever serial
        // hardware the machine has.
        BindComPort(1, "/nonexistent/tty-for-test");
        openResult = InitRS232(1, 1);
        InitGUI();
    }

    int openResult = 0;
};

TEST_F(StartUp, WithoutAPortTheStatusLineShowsTheOpeningError)
{
    EXPECT_LT(openResult, 0);
    std::string status;
    GetCtrlVal(pPA, PANEL_STATUS, status);
    EXPECT_FALSE(status.empty());
    EXPECT_EQ(status, std::string(TextOf(szStatus)));
    std::string connStatus;
    GetCtrlVal(pConn, CONN_STATUS, connStatus);
    EXPECT_EQ(connStatus, status);
    EXPECT_EQ(softversion, 0);
}

TEST_F(StartUp, DiagnosticsToolTipsSayOldFirmware)
{
    for (int c : {DIAG_PTRIG_MODE, DIAG_PTRIG_THD, DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_VALUE,
                  DIAG_VLOWLIMIT, DIAG_CHECK_VLOW, DIAG_CHECK_EDGE}) {
        std::string tip;
        ASSERT_EQ(GetCtrlAttribute(pDiag, c, Attr::ToolTip, tip), 0) << c;
        EXPECT_TRUE(tip.ends_with(", not supported in firmware V3.21")) << c << ": " << tip;
    }
    std::string tip;
    GetCtrlAttribute(pPA, PANEL_RUN, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Start serial rs-232 measurement-value-transfer...");
}

TEST_F(StartUp, DefaultsAndBarGraph)
{
    EXPECT_EQ(rs232port, 1);
    EXPECT_EQ(rs232baudrate, 1);
    EXPECT_EQ(thdArray[0], 102);
    EXPECT_EQ(thdArrayEE[255], 102);
    // Samples lie four pixels apart: 255 * 4 = 1020.
    EXPECT_EQ(xArray[255], 1020.0);

    // Cursor numbers start at 1, so cursor n is compared with row n - 1.
    const double expected[][2] = {{512, 1.0}, {1, 1.0}, {1024, 1.0}};
    for (int cursor = 1; cursor <= 3; ++cursor) {
        double x = 0, y = 0;
        ASSERT_EQ(GetGraphCursor(pPA, PANEL_BARGRAPH, cursor, x, y), 0);
        EXPECT_EQ(x, expected[cursor - 1][0]) << cursor;
        EXPECT_EQ(y, expected[cursor - 1][1]) << cursor;
    }
    // The loop checks nothing when no plot matches; this flag makes a missing green bar a failure.
    bool found = false;
    for (const PlotInfo& p : GetGraphPlots(pPA, PANEL_BARGRAPH)) {
        if (p.kind != PlotKind::Rectangle || p.color != VAL_GREEN || p.fillColor != VAL_GREEN)
            continue;
        found = true;
        // The bar reaches 100 pixels to either side of cursor 1: 512 - 100 = 412 and 512 + 100 =
        // 612.
        EXPECT_EQ(p.x[0], 412.0);
        EXPECT_EQ(p.x[1], 612.0);
        EXPECT_EQ(p.y[0], 0.0);
        EXPECT_EQ(p.y[1], 0.25);
    }
    EXPECT_TRUE(found);
}

TEST_F(StartUp, AnalogGroupHiddenAndHelpBoxesReady)
{
    for (int c : {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME}) {
        // Starts at the opposite of the expected value, so a read that leaves it untouched cannot
        // pass as hidden.
        int visible = 1;
        GetCtrlAttribute(pPA, c, Attr::Visible, visible);
        EXPECT_EQ(visible, 0) << c;
    }
    int dimmed = 0;
    GetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, dimmed);
    EXPECT_EQ(dimmed, 1);
    std::string text;
    GetCtrlVal(pPA, PANEL_HELP1, text);
    EXPECT_EQ(text, "HELPTEXT1");
    int left = 0, top = 0;
    GetCtrlAttribute(pPA, PANEL_HELP2, Attr::Left, left);
    GetCtrlAttribute(pPA, PANEL_HELP2, Attr::Top, top);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(top, 110);
}

} // namespace

namespace {

TEST_F(StartUp, HeaderLabelsShowTheirWholeTextSideBySide)
{
    // This relies on consecutive control numbers: a control created between the two labels would
    // be read here instead of the name.
    const int name = textIDver - 1; // created just before the version label
    std::string text;
    ASSERT_EQ(GetCtrlVal(pPA, name, text), 0);
    EXPECT_EQ(text, "DRAV-Vovov");
    GetCtrlVal(pPA, textIDver, text);
    EXPECT_EQ(text, "Version 3.22");
    std::string tip;
    GetCtrlAttribute(pPA, textIDver, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Build-Date: 22/Aug/12");

    int top = 0, left = 0, height = 0, width = 0;
    ASSERT_EQ(GetCtrlBoundingRect(pPA, name, top, left, height, width), 0);
    EXPECT_EQ(left, 20);
    EXPECT_EQ(top, 20);
    EXPECT_GT(width, 40); // grew with its 18-pixel text
    // With the left edge at 20, the name may be at most 120 wide.
    EXPECT_LE(left + width, 140) << "name label runs into the version label";
    int size = 0;
    GetCtrlAttribute(pPA, name, Attr::TextPointSize, size);
    EXPECT_EQ(size, 18);
}

} // namespace
