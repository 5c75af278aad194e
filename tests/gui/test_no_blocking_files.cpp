// The files the window reads and writes besides recordings and references, chosen through its
// buttons and menus: a FIFO, a device node, a socket or a directory in the place of a parameter
// file (GET and SEND with FILE), an X-FLASH table, the older parameter file, an export or the
// commissioning report is refused at once, naming the path and what it is. A FIFO once held the
// window in open() for good; a watcher frees a window stuck there and fails the test.
#include <QFile>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_kinds.h"
#include "link/parafile.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"

namespace {

class NoBlockingFiles : public SensorProgram, protected NoFileKinds {
protected:
    void TearDown() override
    {
        CloseSockets();
        SensorProgram::TearDown();
    }
    // What stands at path now, as the kinds are named here.
    static std::string KindAt(const QString& path)
    {
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) != 0)
            return "nothing";
        return S_ISFIFO(st.st_mode) ? "FIFO" : S_ISCHR(st.st_mode) ? "device" : S_ISSOCK(st.st_mode) ? "socket"
               : S_ISDIR(st.st_mode)                                                             ? "directory"
                                                                                                 : "file";
    }

    // FILE ticked as GET and SEND's target (a click on it when ticked unticks it).
    static void ChooseFileTarget()
    {
        if (Val(pPA, PANEL_FILE) != 1)
            ClickWidget(pPA, PANEL_FILE);
        ASSERT_EQ(Val(pPA, PANEL_FILE), 1);
    }

};

// Each place, as a user reaches it; `status` is what the status line says before the path.
struct Place {
    const char* name;
    const char* status;
    std::function<void(const QString& path)> act;
};

TEST_F(NoBlockingFiles, WhatIsNoFileIsRefusedAtOnceWhereverTheWindowTakesAFile)
{
    ASSERT_TRUE(StartSensor({}));
    const std::vector<Place> places = {
        {"GET from a parameter file", "Parameter not read from file! ",
         [](const QString& path) {
             ChooseFileTarget();
             QueuePopupAnswer(1, path.toStdString());
             ClickWidget(pPA, PANEL_GET);
         }},
        {"SEND to a parameter file", "Parameter saving to file failed! ",
         [](const QString& path) {
             ChooseFileTarget();
             QueuePopupAnswer(1, path.toStdString());
             ClickWidget(pPA, PANEL_SEND);
         }},
        {"an X-FLASH table", "X-FLASH file refused: ",
         [](const QString& path) {
             QueuePopupAnswer(1, path.toStdString());
             ClickWidget(pPA, PANEL_TOGG_CALIB);
             ClickWidget(pCalib, CALIB_XFLASH_WRITE);
         }},
        {"a video profile export", "Video profile not exported! ",
         [](const QString& path) {
             QueuePopupAnswer(1, path.toStdString());
             TriggerEntry({"File", "Export", "Video Profile as CSV..."});
         }},
        {"the commissioning report", "Commissioning report not exported! ",
         [](const QString& path) {
             QueuePopupAnswer(1, path.toStdString());
             TriggerEntry({"File", "Commissioning report..."});
         }},
    };
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        for (const Place& place : places) {
            SCOPED_TRACE(kind + " as " + place.name);
            const QString target = File((kind + "-" + std::to_string(&place - places.data())).c_str());
            ASSERT_TRUE(Make(kind, target));
            const uint16_t power = parameter.power;
            const double start = Timer();
            {
                FifoWatch watch(kind == "FIFO" ? target.toStdString() : std::string());
                place.act(target);
                EXPECT_FALSE(watch.stuck) << "the window waited on the " << kind;
            }
            std::printf("[ figures  ] %s as %s refused in %.3f s\n", kind.c_str(), place.name, Timer() - start);
            EXPECT_EQ(Text(pPA, PANEL_STATUS), place.status + target.toStdString() + " " + What(kind));
            EXPECT_EQ(KindAt(target), kind) << "left as it was";
            EXPECT_EQ(parameter.power, power);
        }
    }
    // Nothing of it reached the sensor: no X-FLASH clear, no write of either half.
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), 0);
    EXPECT_EQ(sensor->requestCount(CMD_SEND_RAM), 0);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 0);
}

// The older file of thirty numbers has no menu entry of its own; its reader and writer refuse
// the same way (its dialog answered by the responder).
TEST_F(NoBlockingFiles, TheOlderParameterFileIsReadAndWrittenOnlyAsAFile)
{
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        SCOPED_TRACE(kind);
        const QString target = File(("old-" + kind + ".cfg").c_str());
        ASSERT_TRUE(Make(kind, target));
        FifoWatch watch(kind == "FIFO" ? target.toStdString() : std::string());
        QueuePopupAnswer(1, target.toStdString());
        EXPECT_EQ(ReadParaFromFile(), UIE_NOT_REGULAR);
        EXPECT_EQ(SendParaToFile(), UIE_NOT_REGULAR); // to the file just chosen
        EXPECT_EQ(file_name, target.toStdString());
        EXPECT_FALSE(watch.stuck);
        EXPECT_EQ(KindAt(target), kind);
    }
}

} // namespace
