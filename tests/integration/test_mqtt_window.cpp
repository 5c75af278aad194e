// The window's side of publishing: the Sensor menu's setting turned on through its real
// action, RUN against the virtual sensor, and the frames RUN draws arrive at a real broker;
// the setting is remembered in the settings file, the password never; with the sensor's
// answers in each frame-start mode.
#include "fixture.h"
#include "frame_starts.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>

#include "app/appini.h"
#include "app/main.h"
#include "app/menubar.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "link/ops.h"
#include "mqtt_broker.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "publish/mqtt.h"

namespace {

// The action at a path of menu titles, e.g. {"Sensor", "Publish to MQTT..."}.
QAction* MenuAction(const QStringList& path)
{
    QMenuBar* bar = PanelWindow(pPA)->findChild<QMenuBar*>();
    QList<QAction*> actions = bar ? bar->actions() : QList<QAction*>{};
    QAction* found = nullptr;
    for (const QString& step : path) {
        found = nullptr;
        for (QAction* a : actions)
            if (a->text().remove('&').section('\t', 0, 0) == step)
                found = a;
        if (!found)
            return nullptr;
        actions = found->menu() ? found->menu()->actions() : QList<QAction*>{};
    }
    return found;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MqttWindowTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        if (mainMenuBar < 0)
            InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
    }
    void TearDown() override
    {
        mqttSetting = {};
        resumeStreams = false;
        ApplyMqttSetting();
        SensorTest::TearDown();
    }
};

using MqttWindow = ForEachFrameStart<MqttWindowTest>;

TEST_P(MqttWindow, SensorMenuSettingPublishesEveryFrameRunDraws)
{
    REQUIRE_BROKER();
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber sub(broker.port(), "plant/drav/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);

    // The menu asks for the URL; a URL with a password is refused and nothing starts.
    QAction* item = MenuAction({"Sensor", "Publish to MQTT..."});
    ASSERT_NE(item, nullptr);
    QueuePopupAnswer(1, "mqtt://tech:Secret-Pa55@127.0.0.1:" + std::to_string(broker.port()) + "/plant/drav");
    item->trigger();
    EXPECT_FALSE(mqttSetting.on);
    EXPECT_FALSE(item->isChecked());
    const std::vector<PopupCall> refused = TakePopupCalls();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].kind, PopupKind::Prompt);
    EXPECT_NE(refused[1].text.find("holds a password"), std::string::npos) << refused[1].text;
    EXPECT_EQ(refused[1].text.find("Secret-Pa55"), std::string::npos);

    QueuePopupAnswer(1, broker.url("plant/drav"));
    item->trigger();
    EXPECT_TRUE(mqttSetting.on);
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(MqttRunning());
    ASSERT_TRUE(sub.WaitFor("plant/drav/status", [](auto& m) { return !m.empty() && m.back().payload == "online"; }));

    // RUN until the broker has 40 frames, then STOP.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sub.on("plant/drav/measurement").size() >= 40)
            CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
    });
    QTimer guard; // a stream that never ends fails the test instead of hanging it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        ADD_FAILURE() << "the frames did not arrive";
        stop_flag = 1;
    });
    poll.start();
    guard.start(20000);
    ClickCtrl(pPA, PANEL_RUN);
    poll.stop();
    guard.stop();

    std::string bar;
    GetMenuBarStatus(mainMenuBar, bar);
    EXPECT_NE(bar.find("MQTT connected, 0 dropped"), std::string::npos) << bar;
    // Every frame RUN drew, numbered without a gap, the last one with the values on screen.
    ASSERT_TRUE(sub.WaitFor("plant/drav/measurement",
                            [](auto& m) { return !m.empty() && MqttStatusNow().queued == 0; }));
    QThread::msleep(200);
    const std::vector<MqttMessage> frames = sub.on("plant/drav/measurement");
    ASSERT_GE(frames.size(), 40u);
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(frames[i].payload))["frame"].toInt(),
                  static_cast<int>(i + 1));
    const QJsonDocument last = QJsonDocument::fromJson(QByteArray::fromStdString(frames.back().payload));
    EXPECT_EQ(last["positionPx"].toInt(), Mvalue);
    EXPECT_EQ(last["positionUm"].toInt(), static_cast<int>(umValue));
    EXPECT_EQ(last["leftEdgePx"].toInt(), Ledge);
    ASSERT_FALSE(sub.on("plant/drav/sensor").empty());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(sub.on("plant/drav/sensor")[0].payload))["model"]
                  .toString(),
              QString::fromStdString(ModelName()));

    // Remembered: the next start publishes again; the file holds the URL, no password. The
    // menu's marks follow what was read (the other options' too).
    QTemporaryDir dir;
    const std::string ini = dir.filePath("DRAV-Vovov.ini").toStdString();
    resumeStreams = true;
    WriteAppVarToIniFile(&parameter, ini);
    resumeStreams = false;
    const QByteArray text = ReadAll(QString::fromStdString(ini));
    EXPECT_TRUE(text.contains("[MQTT]\r\nPublish = 1\r\nURL = " + QByteArray::fromStdString(broker.url("plant/drav"))))
        << text.toStdString();
    mqttSetting = {};
    ApplyMqttSetting();
    ASSERT_FALSE(MqttRunning());
    ReadAppVarFromIniFile(&parameter, ini);
    EXPECT_TRUE(mqttSetting.on);
    EXPECT_TRUE(MqttRunning());
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(resumeStreams);
    EXPECT_TRUE(MenuAction({"Sensor", "Resume streams after a time-out"})->isChecked());
    resumeStreams = false;

    // Off through the menu: "offline", retained.
    item->trigger();
    EXPECT_FALSE(mqttSetting.on);
    EXPECT_FALSE(MqttRunning());
    EXPECT_FALSE(item->isChecked());
    ASSERT_TRUE(sub.WaitFor("plant/drav/status", [](auto& m) { return m.back().payload == "offline"; }));
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, MqttWindow, EveryFrameStart(), FrameStartName);

} // namespace
