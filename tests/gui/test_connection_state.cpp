// The connection state at the right end of the menu bar, in words, for every state of the line;
// RUN and GET opening a port that could not be opened once it can be; a message shown during
// VIDEO kept readable for 5 s and listed with its time behind the "1 message" mark; the
// displays marked held half a second after the last frame.
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <string>

#include "app/connstate.h"
#include "lock_files.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "views/held.h"

namespace {

std::string Indicator()
{
    std::string text;
    int color = 0;
    GetMenuBarIndicator(mainMenuBar, text, color);
    return text;
}

std::string Mark()
{
    std::string text;
    GetMenuBarMark(mainMenuBar, text);
    return text;
}

class ConnState : public SensorProgram {
protected:
    void TearDown() override
    {
        TIMEOUT = 1.5;
        HidePanel(pConn);
        SensorProgram::TearDown();
    }
    // COM1 bound to `device` and opened (and identified where it opens), as at start-up.
    static void OpenCom1(const std::string& device)
    {
        CloseCom(1);
        BindComPort(1, device);
        rs232port = 1;
        rs232baudrate = 1;
        OpenSensorLine();
    }
};

TEST_F(ConnState, TheIndicatorSaysEachStateInWords)
{
    // Served, and after a baud-rate change the new rate; the device is a link to the sensor's
    // line, as /dev/serial/by-id names an adapter.
    const std::string device = File("ttyDRAV").toStdString();
    ASSERT_TRUE(StartSensor({"--link", device}));
    OpenCom1(device);
    EXPECT_EQ(Indicator(), "DRAV-75 V3.22 on " + device + ", 19200 baud");
    DisplayPanel(pConn);
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t(2));
    OperateCtrl(pConn, CONN_CHANGEBAUD);
    EXPECT_EQ(Indicator(), "DRAV-75 V3.22 on " + device + ", 38400 baud");
    HidePanel(pConn);

    // Unplugged during RUN: the line goes away under the open port (a short time-out).
    TIMEOUT = 0.3;
    ClickUntil(PANEL_RUN, [&] {
        if (sensor->requestCount(CMD_GETRAW) >= 3) {
            sensor->stop();
            QFile::remove(QString::fromStdString(device)); // the adapter's node goes with it
        }
        return false;
    });
    EXPECT_EQ(Indicator(), "unplugged: " + device + " (COM1)");
    TIMEOUT = 1.5;

    // Another family answers.
    sensor = StartSensorOnCom1({"--family", "qa"});
    ASSERT_TRUE(sensor);
    InitRS232DataExchange(1);
    EXPECT_EQ(Indicator(), "refused: K-VEM-QA family");

    // A port that is there but where nothing answers (a short time-out: it is waited for).
    sensor->setFault(CMD_ECHO, {sim::FaultKind::Silent});
    TIMEOUT = 0.2;
    OpenCom1(sensor->devicePath());
    EXPECT_EQ(Indicator(), "no sensor on COM1 (" + sensor->devicePath() + ", 19200 baud: no echo)");
    TIMEOUT = 1.5;

    // Ports that cannot be opened: absent, a server that refuses, held by another program.
    const std::string absent = File("ttyUSB9").toStdString();
    OpenCom1(absent);
    EXPECT_EQ(Indicator(), "no sensor on COM1 (" + absent + ": no such device)");
    OpenCom1("tcp://127.0.0.1:1");
    EXPECT_EQ(Indicator(), "no sensor on COM1 (tcp://127.0.0.1:1: connection refused)");

    setenv("DRAV_LOCK_DIR", dir.path().toUtf8().constData(), 1);
    {
        lockfiles::Holder holder(sensor->devicePath());
        ASSERT_TRUE(holder.started());
        lockfiles::Write(ComLockFile(sensor->devicePath()), std::to_string(holder.pid()) + "\n");
        OpenCom1(sensor->devicePath());
        EXPECT_EQ(Indicator(), "port busy (pid " + std::to_string(holder.pid()) + ")");
        std::remove(ComLockFile(sensor->devicePath()).c_str());
    }
    unsetenv("DRAV_LOCK_DIR");
}

// The port was busy; once the other program let it go, RUN opens it itself and streams, and
// GET does the same for a device that was absent and has come.
TEST_F(ConnState, RunAndGetOpenAPortThatCouldNotBeOpenedOnceItCan)
{
    sensor = StartSensorOnCom1({});
    ASSERT_TRUE(sensor);
    setenv("DRAV_LOCK_DIR", dir.path().toUtf8().constData(), 1);
    {
        lockfiles::Holder holder(sensor->devicePath());
        ASSERT_TRUE(holder.started());
        lockfiles::Write(ComLockFile(sensor->devicePath()), std::to_string(holder.pid()) + "\n");
        OpenCom1(sensor->devicePath());
        ASSERT_TRUE(Indicator().starts_with("port busy")) << Indicator();
        std::remove(ComLockFile(sensor->devicePath()).c_str());
    }
    unsetenv("DRAV_LOCK_DIR");
    const int before = sensor->requestCount(CMD_GETRAW);
    ClickUntil(PANEL_RUN, [&] { return sensor->requestCount(CMD_GETRAW) >= before + 5; });
    EXPECT_GE(sensor->requestCount(CMD_GETRAW), before + 5);
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Data-Transfer Stopped!");
    EXPECT_TRUE(Indicator().starts_with("DRAV-75 V3.22 on ")) << Indicator();

    // Absent at first: a link to the sensor's line that comes later.
    const std::string link = File("ttyDRAV").toStdString();
    sensor->stop();
    sensor = StartSensorOnCom1({"--link", link});
    ASSERT_TRUE(sensor);
    QFile::remove(QString::fromStdString(link));
    OpenCom1(link);
    ASSERT_EQ(Indicator(), "no sensor on COM1 (" + link + ": no such device)");
    ASSERT_TRUE(QFile::link(QString::fromStdString(sensor->devicePath()), QString::fromStdString(link)));
    ShowStatus("a text the indicator follows");
    EXPECT_EQ(Indicator(), link + " is there again: RUN or GET opens COM1");
    const int gets = sensor->requestCount(CMD_GET_RAM);
    ClickWidget(pPA, PANEL_GET);
    EXPECT_GE(sensor->requestCount(CMD_GET_RAM), gets + 2);
    EXPECT_EQ(Indicator(), "DRAV-75 V3.22 on " + link + ", 19200 baud");
}

double fakeNow = 0.0;

class Messages : public SensorProgram {
protected:
    void SetUp() override
    {
        SensorProgram::SetUp();
        SetStatusClock([] { return fakeNow; });
        MarkMessagesSeen();
    }
    void TearDown() override
    {
        SetStatusClock(nullptr);
        SensorProgram::TearDown();
    }
};

// A bad reference file loaded during VIDEO: its refusal stays while the stream's texts would
// replace it, for 5 s of the status clock, then the stream's texts come back. Both refusals
// are counted on the mark and listed with their times.
TEST_F(Messages, ARefusalDuringVideoStaysFiveSecondsAndIsListed)
{
    ASSERT_TRUE(StartSensor({}));
    const QString bad[] = {File("bad-reference.csv"), File("other-bad-reference.csv")};
    for (const QString& path : bad) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no profile here\n");
    }
    std::vector<std::string> refusals;
    int step = 0, cycles = 0, at = 0;
    ClickUntil(PANEL_VIDEO, [&] {
        const int now = sensor->requestCount(CMD_READ64) / 4;
        if (now == at)
            return false;
        at = now;
        ++cycles;
        const std::string status = Text(pPA, PANEL_STATUS);
        switch (step) {
        case 0:
        case 3:
            if (cycles < 2)
                return false;
            Answer(bad[refusals.size()]);
            TriggerEntry({"Video", "Load reference..."});
            refusals.push_back(Text(pPA, PANEL_STATUS));
            EXPECT_TRUE(refusals.back().starts_with("Reference not loaded: ")) << refusals.back();
            fakeNow += 1.0;
            cycles = 0;
            ++step;
            return false;
        case 1: // the stream goes on; its texts wait
            EXPECT_EQ(status, refusals.back());
            if (cycles >= 3) {
                fakeNow += kMessageHoldSeconds;
                cycles = 0;
                ++step;
            }
            return false;
        case 2: // the hold is over
            if (cycles < 2)
                return false;
            EXPECT_TRUE(IsStreamText(status)) << status;
            cycles = 0;
            ++step;
            return false;
        default:
            return true;
        }
    });
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(Mark(), "2 messages");
    QWidget* mark = PanelWindow(pPA)->findChild<QMenuBar*>()->findChild<QToolButton*>("dravBarMark");
    ASSERT_NE(mark, nullptr);
    QTest::mouseClick(mark, Qt::LeftButton);
    std::string listed;
    ASSERT_TRUE(TextWindowShown("DRAV-Vovov Status messages", listed));
    for (const std::string& r : refusals) {
        const size_t where = listed.find("  " + r + "\n");
        ASSERT_NE(where, std::string::npos) << listed;
        EXPECT_EQ(listed[where - 3], ':') << "HH:mm:ss before the text";
    }
    EXPECT_EQ(listed.find("  Line Ok!\n"), std::string::npos) << "the stream's own texts are not listed";
    EXPECT_EQ(Mark(), "") << "looked at";
}

// The stream stalls (the sensor stops answering): well before the time-out the displays are
// marked held, and the stream's first frame again makes them live.
TEST_F(Messages, DisplaysAreHeldHalfASecondAfterTheLastFrame)
{
    ASSERT_TRUE(StartSensor({}));
    bool silent = false, heldWhileStreaming = false;
    ClickUntil(PANEL_RUN, [&] {
        if (sensor->requestCount(CMD_GETRAW) < 5)
            return false;
        if (!silent) {
            EXPECT_FALSE(DisplaysHeld());
            sensor->setFault(CMD_GETRAW, {sim::FaultKind::Silent});
            silent = true;
        }
        if (!DisplaysHeld())
            return false;
        heldWhileStreaming = stop_flag == 0; // not yet ended by the time-out
        return true;
    });
    EXPECT_TRUE(heldWhileStreaming);
}

} // namespace
