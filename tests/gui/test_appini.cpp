// The settings file read into the connection dialog and the main window, and written back.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/appini.h"
#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "program_panels.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own settings file and a main window of known placement. Tests
// write the file as text, run the reader or writer on it, and compare the panel attributes, dialog
// controls and globals that result.
class AppIni : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        if (HasFatalFailure())
            return;
        // The process id in the name keeps test programs running at the same time from sharing a
        // file. Tests within one process use the same name one after another, which is why
        // TearDown removes it.
        path = (fs::temp_directory_path() / ("drav-appini-" + std::to_string(::getpid()) + ".ini")).string();
        DisplayPanel(pPA);
        // The vertical value comes first in both calls: 30 is the top and 40 the left, 548 the
        // height and 780 the width.
        SetPanelPos(pPA, 30, 40);
        SetPanelSize(pPA, 548, 780);
    }
    void TearDown() override { fs::remove(path); }

    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // reader opens it. Binary mode keeps \r\n as written on any platform.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Read()
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    int Panel(PanelAttr a)
    {
        // Starts at a value none of the tests expects from a call that filled it in.
        int v = -1;
        GetPanelAttribute(pPA, a, v);
        return v;
    }

    std::string path;
};

TEST_F(AppIni, PlacementFollowsPanelMax)
{
    struct Case {
        const char* application;
        int maximized, left, top, width;
    };
    const Case cases[] = {
        // maximised: position and size keys are ignored
        {"Panel max = 1\r\nPanel pos. x = 5\r\nPanel pos. y = 6\r\nPanel width = 900\r\nPanel height = 640\r\n", 1, -1, -1, -1},
        // without "Panel max" nothing of the placement is taken
        {"Panel pos. x = 5\r\nPanel pos. y = 6\r\nPanel width = 900\r\nPanel height = 640\r\n", 0, 40, 30, 780},
        // position without size
        {"Panel max = 0\r\nPanel pos. x = 5\r\nPanel pos. y = 6\r\nPanel width = 600\r\n", 0, 5, 6, 780},
        {"Panel max = 0\r\nPanel pos. x = 5\r\nPanel pos. y = 6\r\nPanel width = 790\r\nPanel height = 560\r\n", 0, 5, 6, 790},
    };
    for (const Case& c : cases) {
        // Each row starts from the same placement; otherwise the maximised first row would carry
        // over into the second, which expects the window untouched.
        SetPanelAttribute(pPA, PanelAttr::Maximized, 0);
        SetPanelPos(pPA, 30, 40);
        SetPanelSize(pPA, 548, 780);
        Write(std::string("[APPLICATION]\r\n") + c.application);
        ReadAppVarFromIniFile(&parameter, path);
        EXPECT_EQ(Panel(PanelAttr::Maximized), c.maximized) << c.application;
        // The -1 entries of a maximised row are placeholders and are not compared.
        if (c.maximized)
            continue;
        EXPECT_EQ(Panel(PanelAttr::Left), c.left) << c.application;
        EXPECT_EQ(Panel(PanelAttr::Top), c.top) << c.application;
        EXPECT_EQ(Panel(PanelAttr::Width), c.width) << c.application;
    }
}

TEST_F(AppIni, PortAndBaudRateWithinRangeAreTaken)
{
    Write("[CONNECTION]\r\nCOM Port = 12\r\nBAUDRATE = 3\r\n");
    ReadAppVarFromIniFile(&parameter, path);
    EXPECT_EQ(rs232port, 12);
    EXPECT_EQ(rs232baudrate, 3);
    uint16_t port = 0;
    GetCtrlVal(pConn, CONN_PORT, port);
    EXPECT_EQ(port, 12);

    // Both start at 1, so finding 1 after the read shows that 256 and 9 were refused and the
    // former values kept.
    rs232port = 1;
    rs232baudrate = 1;
    Write("[CONNECTION]\r\nCOM Port = 256\r\nBAUDRATE = 9\r\n");
    ReadAppVarFromIniFile(&parameter, path);
    EXPECT_EQ(rs232port, 1);
    EXPECT_EQ(rs232baudrate, 1);
}

TEST_F(AppIni, MissingFileSetsThePortControlToOne)
{
    // A 9 in the control beforehand proves that the 1 comes from the read, not from an earlier
    // state.
    SetCtrlVal(pConn, CONN_PORT, uint16_t{9});
    ReadAppVarFromIniFile(&parameter, path + ".missing");
    uint16_t port = 0;
    GetCtrlVal(pConn, CONN_PORT, port);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(rs232port, 1);
}

TEST_F(AppIni, WriteRecordsTheDialogTheWindowAndTheHardwareClass)
{
    SetCtrlVal(pConn, CONN_PORT, uint16_t{4});
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{2});
    HWTYPE = 3;
    WriteAppVarToIniFile(&parameter, path);
    const std::string text = Read();
    // The exact start fixes the order of sections, the spacing and the \r\n line ends. The
    // position lines that follow are left out of the comparison; the size is searched for
    // separately.
    EXPECT_TRUE(text.starts_with("[CONNECTION]\r\nCOM Port = 4\r\nBAUDRATE = 2\r\n\r\n[APPLICATION]\r\nPanel max = 0\r\n"))
        << text;
    EXPECT_NE(text.find("Panel width  = 780\r\nPanel height = 548\r\n\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("[HARDWAREINFO]\r\nHardware-Type = 3\r\n\r\n")) << text;

    // An unknown class is written as 0, not as the 7 held in HWTYPE.
    HWTYPE = 7; // not a known class
    SetPanelAttribute(pPA, PanelAttr::Maximized, 1);
    WriteAppVarToIniFile(&parameter, path);
    EXPECT_NE(Read().find("Panel max = 1\r\n"), std::string::npos);
    EXPECT_TRUE(Read().ends_with("Hardware-Type = 0\r\n\r\n"));
}

} // namespace
