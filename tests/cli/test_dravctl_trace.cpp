// dravctl --trace: the rows of every exchange of a subcommand, as text and as JSON Lines,
// parsed back and held against the requests the sensor heard.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "process_run.h"
#include "sim/sim.h"

namespace {

// One row as the trace gives it, in either form.
struct TraceRow {
    long seq = 0;
    std::string kind, command;
    long answers = 0;
    int bytes = 0;
    int words = 0;
};

const std::map<std::string, int> kCodes = {{"CMD_ECHO", 5},   {"CMD_VERSION", 7}, {"CMD_GETRAW", 8},
                                           {"CMD_READ64", 9}, {"CMD_HARDWARE", 10}, {"CMD_GET_RAM", 2},
                                           {"CMD_RESET_MAXMIN", 11}};

std::vector<TraceRow> ParseText(const QByteArray& text)
{
    // "#12     14:03:07.125     +15.234  >  request      CMD_GETRAW       arg 0 | 0055 0008 ..."
    static const QRegularExpression line(
        R"(^#(\d+)\s+\d\d:\d\d:\d\d\.\d\d\d\s+\+[\d.]+\s+([<>-])\s+(request|answer|measurement|stream|without data|garbage|block|dropped|time-out|no answer)\s+(\S*)\s*(.*?)(?: \| (.*))?$)");
    std::vector<TraceRow> rows;
    for (const QByteArray& l : text.split('\n')) {
        if (l.isEmpty())
            continue;
        const auto m = line.match(QString::fromUtf8(l));
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        if (!m.hasMatch())
            continue;
        TraceRow r;
        r.seq = m.captured(1).toLong();
        r.kind = m.captured(3).toStdString();
        r.command = m.captured(4).toStdString();
        if (const auto a = QRegularExpression(R"(answers #(\d+))").match(m.captured(5)); a.hasMatch())
            r.answers = a.captured(1).toLong();
        const QString words = m.captured(6);
        r.words = words.isEmpty() ? 0 : static_cast<int>(words.split(' ').size());
        r.bytes = r.words * 2;
        rows.push_back(r);
    }
    return rows;
}

std::vector<TraceRow> ParseJson(const QByteArray& text)
{
    std::vector<TraceRow> rows;
    for (const QByteArray& l : text.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(l).object();
        if (!o.contains("seq") || !o.contains("kind"))
            continue; // the subcommand's own output
        TraceRow r;
        r.seq = o["seq"].toInteger();
        r.kind = o["kind"].toString().toStdString();
        r.command = o["command"].toString().toStdString();
        r.answers = o["answers"].toInteger();
        r.bytes = o["bytes"].toInt();
        r.words = static_cast<int>(o["words"].toArray().size());
        rows.push_back(r);
    }
    return rows;
}

struct TraceCase {
    const char* name;
    QStringList args;
};

const TraceCase kCases[] = {
    {"Identify", {"identify"}},
    {"Get", {"get"}},
    {"Stream", {"stream", "--count", "5"}},
    {"Video", {"video"}},
    {"Reset", {"reset"}},
};

class DravctlTrace : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DravctlTrace, EveryExchangeIsARowPairedWithItsRequest)
{
    const TraceCase& c = kCases[std::get<0>(GetParam())];
    const bool json = std::get<1>(GetParam());
    SimConfig cfg;
    cfg.wireTime = false;
    cfg.frameStart = sim::FrameStart::Random; // the start word is never what a row is told by
    VirtualSensor sensor(cfg);
    std::string error;
    ASSERT_TRUE(sensor.start(error)) << error;
    QTemporaryDir dir;
    const QString file = dir.filePath("trace.txt");
    QStringList args = {"--port", QString::fromStdString(sensor.devicePath()), "--trace", file};
    if (json)
        args << "--json";
    const ProcessRun run = Ctl(args + c.args);
    ASSERT_EQ(run.code, 0) << run.err;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<TraceRow> rows = json ? ParseJson(f.readAll()) : ParseText(f.readAll());
    ASSERT_FALSE(rows.empty());

    std::map<int, int> requests;
    long open = 0;
    std::map<long, std::string> commandOf;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TraceRow& r = rows[i];
        EXPECT_EQ(r.seq, static_cast<long>(i + 1));
        if (r.kind == "request") {
            EXPECT_EQ(open, 0) << "#" << r.seq;
            EXPECT_EQ(r.words, 18);
            ASSERT_TRUE(kCodes.count(r.command)) << r.command;
            ++requests[kCodes.at(r.command)];
            open = r.seq;
            commandOf[r.seq] = r.command;
            continue;
        }
        EXPECT_EQ(r.answers, open) << "#" << r.seq << " " << r.kind;
        const std::string asked = commandOf[r.answers];
        if (asked == "CMD_READ64" || asked == "CMD_VERSION") {
            EXPECT_EQ(r.kind, "block");
            EXPECT_EQ(r.bytes, asked == "CMD_READ64" ? 128 : 72);
            EXPECT_EQ(r.words, asked == "CMD_READ64" ? 64 : 36);
        } else {
            EXPECT_EQ(r.kind, asked == "CMD_GETRAW" ? "measurement" : "answer") << "#" << r.seq;
            EXPECT_EQ(r.words, 18);
        }
        open = 0;
    }
    EXPECT_EQ(open, 0);
    for (const auto& [name, code] : kCodes)
        EXPECT_EQ(requests[code], sensor.requestCount(code)) << name;
}

std::string TraceName(const ::testing::TestParamInfo<std::tuple<int, bool>>& p)
{
    return std::string(kCases[std::get<0>(p.param)].name) + (std::get<1>(p.param) ? "Json" : "Text");
}

INSTANTIATE_TEST_SUITE_P(Subcommands, DravctlTrace,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))), ::testing::Bool()),
                         TraceName);

// "-" is standard output, beside the subcommand's own lines; a trace that cannot be written
// is a file error before anything is sent.
TEST(DravctlTraceFile, StandardOutputAndAnUnwritableFile)
{
    const ProcessRun out = Ctl({"--simulate", "--json", "--trace", "-", "identify"});
    ASSERT_EQ(out.code, 0) << out.err;
    const std::vector<TraceRow> rows = ParseJson(QByteArray::fromStdString(out.out));
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows.front().command, "CMD_ECHO");
    const ProcessRun bad = Ctl({"--simulate", "--trace", "/no-such-dir/trace.txt", "identify"});
    EXPECT_EQ(bad.code, 3);
    EXPECT_NE(bad.err.find("/no-such-dir/trace.txt"), std::string::npos) << bad.err;
    EXPECT_EQ(Ctl({"identify", "--trace"}).code, 2);
}

} // namespace
