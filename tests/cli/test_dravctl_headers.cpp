// Text rows of stream and video begin with a line naming their columns, one name a value;
// --no-header leaves it out; JSON Lines and CSV keep the form they had.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "process_run.h"
#include "sim/sim.h"

namespace {

QList<QByteArray> Lines(const std::string& out)
{
    QList<QByteArray> lines = QByteArray::fromStdString(out).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

class Headers : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimConfig cfg;
        cfg.wireTime = false;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = QString::fromStdString(sensor->devicePath());
    }
    ProcessRun On(const QStringList& args) { return Ctl(QStringList{"--port", device} + args); }
    std::unique_ptr<VirtualSensor> sensor;
    QString device;
};

TEST_F(Headers, TextRowsAreNamedAboveTheFirstUnlessNoHeader)
{
    struct Case {
        QStringList args;
        int rows;
        QByteArray header;
    };
    const Case cases[] = {
        {{"stream", "--count", "3"},
         3,
         "frame time_s edges left_edge_px right_edge_px position_px position_um diagnostics eval_start_px "
         "eval_end_px paper_trigger analog_max analog_min inputs video_max dynamic_threshold teach_px "
         "upper_tolerance_px lower_tolerance_px tolerance"},
        {{"video"}, 256, "sample pixel profile threshold low_limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessRun named = On(c.args);
        ASSERT_EQ(named.code, 0) << named.err;
        const QList<QByteArray> lines = Lines(named.out);
        ASSERT_EQ(lines.size(), c.rows + 1) << named.out;
        EXPECT_EQ(lines[0], c.header);
        const qsizetype columns = c.header.split(' ').size();
        for (qsizetype i = 1; i < lines.size(); ++i)
            ASSERT_EQ(lines[i].split(' ').size(), columns) << lines[i].toStdString();
        EXPECT_TRUE(lines[1].startsWith("1 ") || lines[1].startsWith("0 ")) << lines[1].toStdString();

        // --no-header: the same rows, no name line; anywhere among the subcommand's arguments.
        for (const QStringList& args : {c.args + QStringList{"--no-header"}, QStringList{c.args[0], "--no-header"} +
                                                                                  c.args.mid(1)}) {
            const ProcessRun bare = On(args);
            ASSERT_EQ(bare.code, 0) << bare.err;
            const QList<QByteArray> rows = Lines(bare.out);
            ASSERT_EQ(rows.size(), c.rows) << bare.out;
            EXPECT_EQ(rows[0].split(' ').size(), columns);
            EXPECT_FALSE(rows[0].startsWith("frame") || rows[0].startsWith("sample")) << rows[0].toStdString();
        }

        // JSON Lines: every line an object, no name line; CSV: its header once, as before.
        const ProcessRun json = On(QStringList{"--json"} + c.args);
        ASSERT_EQ(json.code, 0) << json.err;
        const QList<QByteArray> objects = Lines(json.out);
        ASSERT_EQ(objects.size(), c.args[0] == "stream" ? c.rows + 1 : c.rows) << json.out; // stream: a summary
        for (const QByteArray& line : objects)
            EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
        const ProcessRun csv = On(c.args + QStringList{"--csv", "-"});
        ASSERT_EQ(csv.code, 0) << csv.err;
        const QList<QByteArray> csvLines = Lines(csv.out);
        ASSERT_EQ(csvLines.size(), c.rows + 1) << csv.out;
        EXPECT_EQ(csvLines[0].trimmed(), QByteArray(c.header).replace(' ', ','));
    }
}

// A stream that gets no row prints no name line either: stdout stays empty for a script.
TEST_F(Headers, NoRowNoHeader)
{
    sensor->setFault(8, {sim::FaultKind::Silent});
    const ProcessRun r = On({"--timeout", "0.2", "stream", "--count", "2"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

} // namespace
