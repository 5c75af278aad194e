// dravctl stats and the files it is given: what is no file in the place of a recording or its
// context is refused at once and named, a recording of dravctl stream --csv reads, and a context
// value that cannot be used is named with why.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "file_kinds.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

// dravctl as a script runs it; one that hangs is killed after 10 s and reported as such.
ProcessRun Dravctl(const QStringList& args)
{
    ProcessIo io;
    io.finishMs = 10000;
    return RunProcess(DRAV_CTL_EXE, args, io);
}

const char* kHeader = "time (ISO 8601),t (s),left edge (px),right edge (px),value (px),value (mm),tolerance,"
                      "edges,diagnostics (hex),video max (ADC),analog max (px),analog min (px),"
                      "paper trigger (ADC),IN0,paper trigger input\n";

std::string Rows()
{
    std::string rows = kHeader;
    for (int i = 0; i < 4; ++i) {
        char row[200];
        std::snprintf(row, sizeof row, "2026-12-15T10:00:00.000Z,%d.000,1,2,%d,0.%03d,OK,1,0x0000,1,2,3,4,0,1\n", i,
                      500 + 10 * i, 500 + 10 * i);
        rows += row;
    }
    return rows;
}

class StatsFiles : public ::testing::Test, protected NoFileKinds {
protected:
    QString Write(const QString& name, const std::string& text)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
        return f.fileName();
    }
    void TearDown() override
    {
        CloseSockets();
    }
    QTemporaryDir dir;
};

// A FIFO nobody writes, /dev/null, a socket and a directory, each where the recording goes and
// where its context goes: refused at once with exit 3, the path and what it is named.
TEST_F(StatsFiles, WhatIsNoFileIsRefusedAtOnceNamingThePath)
{
    for (const char* kind : {"FIFO", "device", "socket", "directory"}) {
        for (const bool context : {false, true}) {
            const std::string name = std::string(kind) + (context ? "-context" : "-recording");
            SCOPED_TRACE(name);
            const QString recording = dir.filePath(QString::fromStdString(name) + ".csv");
            if (context)
                Write(recording.mid(recording.lastIndexOf('/') + 1), Rows());
            const QString target = context ? recording + ".json" : recording;
            ASSERT_TRUE(Make(kind, target));
            for (const QStringList& args : {QStringList{"stats", recording}, QStringList{"--json", "stats", recording}}) {
                const ProcessRun r = Dravctl(args);
                ASSERT_NE(r.code, -1000) << "dravctl stats hangs on " << target.toStdString();
                EXPECT_EQ(r.code, 3) << r.err;
                const std::string what = std::string(kind) == "directory" ? "is a directory, not a file"
                                         : std::string(kind) == "FIFO"    ? "is a FIFO, not a file"
                                         : std::string(kind) == "socket"  ? "is a socket, not a file"
                                                                          : "is a device, not a file";
                EXPECT_TRUE(Has(r.err, target.toStdString() + " " + what)) << r.err;
                std::printf("[ figures  ] %s refused in %.3f s\n", name.c_str(), r.seconds);
            }
        }
    }
}

// What dravctl stream --csv wrote from the virtual sensor reads as a recording: every row a
// frame, no problem; with no band its frames carry no verdict, so out of tolerance is unknown,
// and a band given judges them.
TEST_F(StatsFiles, AStreamRecordingOfDravctlReads)
{
    SimConfig cfg;
    cfg.wireTime = false;
    auto sensor = std::make_unique<sim::VirtualSensor>(cfg);
    std::string error;
    ASSERT_TRUE(sensor->start(error)) << error;
    const QString csv = dir.filePath("stream.csv");
    const ProcessRun streamed =
        Dravctl({"--port", QString::fromStdString(sensor->devicePath()), "stream", "--count", "25", "--csv", csv});
    ASSERT_EQ(streamed.code, 0) << streamed.err;
    sensor->stop();

    const ProcessRun plain = Dravctl({"--json", "stats", csv});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(plain.out)).object();
    EXPECT_EQ(o["format"].toString(), "stream");
    EXPECT_EQ(o["frames"].toInt(), 25);
    EXPECT_EQ(o["problems"].toInt(), 0);
    EXPECT_TRUE(o["band"].isNull());
    EXPECT_TRUE(o["px"].toObject()["outOfTolerance"].isNull());
    EXPECT_EQ(o["px"].toObject()["count"].toInt(), 25);

    // The file's own positions, read back: the band put on the lowest judges all but it out.
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 26);
    int lowest = 65535, below = 0;
    const int positionColumn = int(lines[0].trimmed().split(',').indexOf("position_px"));
    ASSERT_GE(positionColumn, 0);
    for (int i = 1; i <= 25; ++i)
        lowest = std::min(lowest, lines[i].split(',')[positionColumn].toInt());
    for (int i = 1; i <= 25; ++i)
        below += lines[i].split(',')[positionColumn].toInt() == lowest ? 1 : 0;
    const ProcessRun banded = Dravctl({"stats", "--teach", QString::number(lowest), "--upper", "0", "--lower", "0", csv});
    ASSERT_EQ(banded.code, 0) << banded.err;
    char line[120];
    std::snprintf(line, sizeof line, "out of tolerance %20d", 25 - below);
    EXPECT_TRUE(Has(banded.out, line)) << banded.out;

    const ProcessRun text = Dravctl({"stats", csv});
    EXPECT_TRUE(Has(text.out, "Band: none (a dravctl stream recording has no verdicts")) << text.out;
    EXPECT_TRUE(Has(text.out, "out of tolerance                    -")) << text.out;
}

// A context value that cannot be used is named with why on stderr and in the output; the band
// goes only where it must (an um-Slope that is no scale leaves the band, without millimetres).
TEST_F(StatsFiles, AContextValueThatCannotBeUsedIsNamedWithWhy)
{
    struct Case {
        const char* name;
        const char* parameters; // the JSON object's members
        const char* why;
        bool band;
    };
    const Case cases[] = {
        {"teach a string", R"("Teach-Value": "512", "Upper-Tolerance": 20, "Lower-Tolerance": 20)",
         "Teach-Value: not a number", false},
        {"teach 1e300", R"("Teach-Value": 1e300, "Upper-Tolerance": 20, "Lower-Tolerance": 20)",
         "Teach-Value: 1e+300 is out of range 0..65535", false},
        {"tolerance a fraction", R"("Teach-Value": 512, "Upper-Tolerance": 2.5, "Lower-Tolerance": 20)",
         "Upper-Tolerance: 2.5 is not a whole number", false},
        {"um-Slope 0", R"("Teach-Value": 512, "Upper-Tolerance": 20, "Lower-Tolerance": 20, "um-Slope": 0)",
         "um-Slope: 0 is no scale", true},
    };
    const QString recording = Write("rec.csv", Rows());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("rec.csv.json", std::string("{\"format\": \"drav-recording/1\", \"parameters\": {") + c.parameters + "}}");
        const ProcessRun json = Dravctl({"--json", "stats", recording});
        ASSERT_EQ(json.code, 0) << json.err;
        EXPECT_TRUE(Has(json.err, (recording + ".json: ").toStdString() + c.why)) << json.err;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
        EXPECT_EQ(o["band"].isObject(), c.band);
        const QJsonArray unusable = o["contextUnusable"].toArray();
        ASSERT_EQ(unusable.size(), 1);
        EXPECT_TRUE(unusable[0].toString().startsWith(c.why)) << unusable[0].toString().toStdString();
        EXPECT_EQ(o["mm"].toObject()["mean"].isNull(), c.band); // no scale: no millimetres
        EXPECT_EQ(o["px"].toObject()["mean"].toDouble(), 515.0);

        const ProcessRun text = Dravctl({"stats", recording});
        EXPECT_TRUE(Has(text.out, c.why)) << text.out;
        EXPECT_EQ(Has(text.out, "Band: none (the context file's"), !c.band) << text.out;
    }
}

} // namespace
