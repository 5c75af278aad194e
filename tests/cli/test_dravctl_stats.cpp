// dravctl stats as a script uses it: no sensor, problems in the file named by their line on
// stderr, exit 3 when nothing could be read, undefined figures null in JSON and "-" in text.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "process_run.h"

namespace {

// Puts "stats" ahead of the arguments and feeds stdinText to the child, so a test passes only what
// follows the subcommand. With finishMs the run gets 30 s to end.
ProcessRun Stats(const QStringList& args, const QByteArray& stdinText = {})
{
    ProcessIo io;
    io.stdinText = stdinText;
    io.finishMs = 30000;
    return Ctl(QStringList{"stats"} + args, io);
}

// Fifteen column names. Row must fill as many fields in this order, since the reader counts them:
// a row of 3 is reported as "3 fields, not 15".
const char* kHeader = "time (ISO 8601),t (s),left edge (px),right edge (px),value (px),value (mm),tolerance,"
                      "edges,diagnostics (hex),video max (ADC),analog max (px),analog min (px),"
                      "paper trigger (ADC),IN0,paper trigger input\n";

// One data line whose mm value is px / 1000, built from integers: 510 gives 0.510 and 7 gives
// 0.007. The time stamp is the same in each row; only t tells the rows apart.
std::string Row(double t, int px, const char* verdict = "OK")
{
    char row[200];
    std::snprintf(row, sizeof row, "2026-12-15T10:00:00.000Z,%.3f,1,2,%d,%d.%03d,%s,1,0x0000,1,2,3,4,0,1\n", t, px,
                  px / 1000, px % 1000, verdict);
    return row;
}

// GoogleTest builds a new fixture for each test, so each has its own directory and both can write
// a rec.csv.
class DravctlStats : public ::testing::Test {
protected:
    QString Write(const char* name, const std::string& text)
    {
        QFile f(dir.filePath(name));
        // EXPECT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The length comes from the string, so zero bytes reach the file too. QFile's destructor
        // then flushes and closes it before dravctl runs.
        f.write(text.data(), static_cast<qint64>(text.size()));
        return f.fileName();
    }
    QTemporaryDir dir;
};

TEST_F(DravctlStats, BadRowsAreNamedByLineAndSkippedTheRestCounts)
{
    const QString file = Write("rec.csv", std::string(kHeader) + Row(0, 500) + "2026-12-15T10:00:00.000Z,0.1,1\n" +
                                              Row(0.2, 510, "HIGH") + Row(0.3, 99999) +
                                              "2026-12-15T10:00:00.000Z,0.400,,,,,GAP until "
                                              "2026-12-15T10:00:02.000Z (1.6 s),,,,,,,,\n" +
                                              Row(2.0, 520));
    const ProcessRun r = Stats({"--json", file});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string name = file.toStdString();
    EXPECT_TRUE(Has(r.err, name + ":3: 3 fields, not 15")) << r.err;
    EXPECT_TRUE(Has(r.err, name + ":5: value (px)")) << r.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(o.value("frames").toInt(), 3);
    EXPECT_EQ(o.value("gaps").toInt(), 1);
    EXPECT_EQ(o.value("problems").toInt(), 2);
    // A missing key would be Undefined, for which isNull() is false, so the key has to be there
    // holding null.
    EXPECT_TRUE(o.value("band").isNull()); // no context file, no options: no band
    for (const char* unit : {"px", "mm"}) {
        const QJsonObject u = o.value(unit).toObject();
        for (const char* key : {"count", "mean", "stdev", "min", "max", "peakToPeak", "outOfTolerance",
                                "outOfToleranceShare", "cp", "cpk"})
            EXPECT_TRUE(u.contains(key)) << unit << "." << key;
        EXPECT_EQ(u.value("count").toInt(), 3);
        EXPECT_EQ(u.value("outOfTolerance").toInt(), 1); // the verdict as recorded
        EXPECT_TRUE(u.value("cp").isNull() && u.value("cpk").isNull()) << unit;
    }
    EXPECT_DOUBLE_EQ(o.value("px").toObject().value("mean").toDouble(), 510.0);
    // Sample deviation, divided by n - 1: (100 + 0 + 100) / 2 = 100, root 10. Dividing by n would
    // give about 8.16.
    EXPECT_DOUBLE_EQ(o.value("px").toObject().value("stdev").toDouble(), 10.0);
    // 520 - 500 = 20 px, at 0.001 mm per px 0.02 mm.
    EXPECT_DOUBLE_EQ(o.value("mm").toObject().value("peakToPeak").toDouble(), 20 * 1024 / 1024000.0);
}

TEST_F(DravctlStats, NothingUsableExitsThreeAndStandardInputReads)
{
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        int code;
        const char* err;
    };
    const QString headerOnly = Write("empty.csv", kHeader);
    // The literal is split because E is a hex digit and would join the \x7f escape. The length 8
    // is given since the zero bytes would otherwise end the string early.
    const QString garbage = Write("garbage.csv", std::string("\x7f" "ELF\x01\x02\x00\x00", 8));
    // Exit 2 is for wrong arguments, 3 for input without frames. headerOnly alone gives 3 but with
    // bad options 2, so the options are judged first.
    const Case cases[] = {
        {"no such file", {dir.filePath("absent.csv")}, {}, 3, "No such file"},
        {"header only", {headerOnly}, {}, 3, "no measurement frames"},
        {"not a recording", {garbage}, {}, 3, ":1: no recording header"},
        {"a directory", {dir.path()}, {}, 3, ""},
        {"standard input", {"-"}, QByteArray(kHeader) + QByteArray::fromStdString(Row(0, 7)), 0, ""},
        {"--last with --from", {"--last", "3", "--from", "1", headerOnly}, {}, 2, "excludes"},
        {"--from after --to", {"--from", "5", "--to", "1", headerOnly}, {}, 2, "after"},
        {"no file", {}, {}, 2, "needs a recording"},
        {"bad number", {"--teach", "70000", headerOnly}, {}, 2, "0..65535"},
        {"tolerance without teach", {"--upper", "5", headerOnly}, {}, 2, "need --teach"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = Stats(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.name << ": " << r.err;
    }
}

TEST_F(DravctlStats, TextSaysWhatIsUndefinedAndTheBandGivenJudgesTheFrames)
{
    const QString file = Write("rec.csv", std::string(kHeader) + Row(0, 500) + Row(1, 512) + Row(2, 530));
    // With a single frame left, n - 1 is 0 and the sample deviation has no value, hence the dashes
    // for px and mm.
    const ProcessRun one = Stats({"--last", "1", file});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(Has(one.out, "Band: none")) << one.out;
    EXPECT_TRUE(Has(one.out, "stdev (sample)                      -              -")) << one.out;
    // The limits are 510 - 5 = 505 and 510 + 10 = 520, so 500 and 530 fall outside although their
    // rows say OK: 2 of 3 is 66.67 %. The frame at t = 2 must count, so --to includes its end;
    // without it the share would be 1 of 2.
    const ProcessRun banded = Stats({"--teach", "510", "--upper", "10", "--lower", "5", "--from", "0", "--to", "2", file});
    ASSERT_EQ(banded.code, 0) << banded.err;
    EXPECT_TRUE(Has(banded.out, "teach 510 px, limits 505 .. 520 px")) << banded.out;
    EXPECT_TRUE(Has(banded.out, "out of tolerance                    2  (66.67 %)")) << banded.out;
    EXPECT_TRUE(Has(banded.out, "Range: t 0.000 .. 2.000 s")) << banded.out;
}

} // namespace
