// A resuming stream goes on after a gap only with the sensor it started with: the sensor that
// answers after the line came back must send the same firmware text and the same hardware
// frame. The first sensor is unplugged for good during RUN and a second one is plugged in
// under the same device name; the cases differ in what the second one says about itself.
#include "fixture.h"

#include <QTemporaryDir>
#include <QTimer>

#include "commands/gui.h"
#include "commands/record.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/held.h"

namespace {

constexpr const char* kFirmwareText = "DRAV-75 V3.22 virtual sensor";

class ResumeIdentity : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        resumeStreams = false;
        RecordStop();
        if (second)
            second->stop();
        SensorTest::TearDown();
    }
    static sim::SimConfig Config(const std::string& link)
    {
        sim::SimConfig cfg;
        cfg.wireTime = false;
        cfg.link = link;
        return cfg;
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::VirtualSensor> second;
};

TEST_F(ResumeIdentity, OnlyTheSameFirmwareTextAndHardwareFrameResumeTheStream)
{
    struct Case {
        const char* what;
        std::string versionText; // of the second sensor; empty: the same as the first
        int pixels;              // of the second sensor; -1: the same as the first
        bool resumes;
    };
    const Case cases[] = {
        {"the same sensor", "", -1, true},
        {"another firmware text, the same hardware frame", std::string(kFirmwareText) + " (rebuilt)", -1, false},
        {"the same firmware text, another hardware frame", "", 2048, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = dir.filePath(QString("by-id-drav-%1").arg(&c - cases)).toStdString();
        sim::SimConfig first = Config(link);
        first.unplugAfter = 20; // the identification's requests, then a few frames
        sensor = std::make_unique<sim::VirtualSensor>(first);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        BindComPort(1, sensor->openPath());
        rs232port = 1;
        ASSERT_EQ(InitRS232(1, 1), 0);
        ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
        ASSERT_EQ(TextOf(szVersion), kFirmwareText);
        const std::string path = dir.filePath(QString("rec-%1.csv").arg(&c - cases)).toStdString();
        ASSERT_TRUE(RecordStart(path, error)) << error;
        resumeStreams = true;

        sim::SimConfig other = Config(link);
        other.versionText = c.versionText;
        other.pixels = c.pixels;
        second.reset();
        const double start = Timer();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!second && sensor->unplugged()) { // the second sensor comes under the same name
                second = std::make_unique<sim::VirtualSensor>(other);
                std::string why;
                EXPECT_TRUE(second->start(why)) << why;
            }
            // Ten frames of the second sensor end it; a resume that never comes ends by itself.
            // The guard only keeps a fault from hanging the test.
            if (stop_flag != 0)
                return;
            if (Timer() - start > 60.0) {
                ADD_FAILURE() << "the stream went on past the guard";
                stop_flag = 1;
            } else if (second && second->requestCount(CMD_GETRAW) >= 10) {
                stop_flag = 1;
            }
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // the stream runs inside the click
        poll.stop();
        RecordStop();

        ASSERT_TRUE(second) << "the first sensor was never unplugged";
        const long firstFrames = sensor->requestCount(CMD_GETRAW);
        if (c.resumes) {
            EXPECT_GE(second->requestCount(CMD_GETRAW), 10);
            EXPECT_GT(RecordRows(), firstFrames);
            EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
        } else {
            // The stream ended by itself, saying why; the other sensor was asked for no frame.
            EXPECT_EQ(second->requestCount(CMD_GETRAW), 0);
            EXPECT_LE(RecordRows(), firstFrames);
            EXPECT_EQ(StatusLine().rfind("Another sensor answered (", 0), 0u) << StatusLine();
        }
        EXPECT_TRUE(DisplaysHeld());
        CloseCom(1);
        sensor->stop();
        second->stop();
    }
}

} // namespace
