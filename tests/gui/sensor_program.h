// The program with its menu bar against the virtual sensor on a real pseudo-terminal,
// identified the way the program identifies at start, and its loops (RUN, VIDEO) started by
// clicking their buttons.
#pragma once

#include "sensor_on_com1.h"

#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/menubar.h"
#include "link/com232.h"
#include "platform/serial.h"
#include "program_panels.h"
#include "real_widgets.h"
#include "sim/sim.h"
#include "views/reference.h"

class SensorProgram : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
        ASSERT_TRUE(dir.isValid());
        TakePopupCalls();
    }
    void TearDown() override
    {
        stop_flag = 1;
        CloseCom(1);
        if (sensor)
            sensor->stop();
        sensor.reset();
        ClearVideoReference();
    }

    // The virtual sensor (no wire time) plus `args` on COM1, opened and identified.
    bool StartSensor(const std::vector<std::string>& args)
    {
        sensor = StartSensorOnCom1(args);
        return sensor && InitRS232DataExchange(1) == 1;
    }

    // Clicks a loop's button; the loop runs until `done` says so (then STOP), at most 20 s.
    void ClickUntil(int button, const std::function<bool()>& done)
    {
        const double start = Timer();
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done() || Timer() - start > 20.0)
                stop_flag = 1;
        });
        poll.start();
        ClickWidget(pPA, button);
        poll.stop();
    }
    // VIDEO for `cycles` more profiles.
    void RunVideo(int cycles)
    {
        const int until = sensor->requestCount(CMD_READ64) + 4 * cycles;
        ClickUntil(PANEL_VIDEO, [&] { return sensor->requestCount(CMD_READ64) >= until; });
        ASSERT_GE(sensor->requestCount(CMD_READ64), until);
    }

    QString File(const char* name) const { return dir.filePath(name); }
    // The next file dialog answers with this path.
    static void Answer(const QString& path) { QueuePopupAnswer(2, path.toStdString()); }

    std::unique_ptr<sim::VirtualSensor> sensor;
    QTemporaryDir dir;
};
