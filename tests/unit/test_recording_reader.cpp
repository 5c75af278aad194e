// What the readers of recordings open and take: only regular files, opened without waiting; the
// rows of dravctl stream --csv beside the window's own; and the context values that cannot be
// used, each named with why.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "analysis/recording.h"
#include "analysis/stats.h"
#include "file_kinds.h"
#include "platform/files.h"

namespace {

// ---- opening ------------------------------------------------------------------------------------

TEST(OpenFileToRead, OnlyARegularFileOpensAndEverythingElseSaysWhatItIs)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/";
    {
        // The inner block closes the file, so its four bytes are on disk before the cases open it
        // again.
        QFile f(QString::fromStdString(base + "file"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    NoFileKinds made;
    ASSERT_TRUE(made.Make("FIFO", base + "fifo"));
    // The link is followed: its case expects the same refusal as the FIFO it points to, not a word
    // about links.
    ASSERT_EQ(::symlink((base + "fifo").c_str(), (base + "link-to-fifo").c_str()), 0);
    ASSERT_TRUE(made.Make("directory", base + "dir"));
    ASSERT_TRUE(made.Make("socket", base + "socket"));

    // Both not-found cases share one result code and differ only in the system's text: a path
    // below a plain file fails with "Not a directory". The kinds that are no file share
    // UIE_NOT_REGULAR, and the text tells them apart.
    const struct {
        std::string path;
        int result;
        const char* why;
    } cases[] = {
        {base + "file", UIE_NO_ERROR, ""},
        {base + "absent", UIE_FILE_NOT_FOUND, "No such file or directory"},
        {base + "file/below", UIE_FILE_NOT_FOUND, "Not a directory"},
        {base + "fifo", UIE_NOT_REGULAR, "is a FIFO, not a file"},
        {base + "link-to-fifo", UIE_NOT_REGULAR, "is a FIFO, not a file"},
        {"/dev/null", UIE_NOT_REGULAR, "is a device, not a file"},
        {base + "socket", UIE_NOT_REGULAR, "is a socket, not a file"},
        {base + "dir", UIE_NOT_REGULAR, "is a directory, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QFile f;
        std::string why;
        // Nothing ever writes to the FIFO, so an open that waited for a writer would hang the test
        // here.
        EXPECT_EQ(OpenFileToRead(c.path, f, why), c.result);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(f.isOpen(), c.result == UIE_NO_ERROR);
        // The refusal joins path and reason in two ways: "x is a FIFO, not a file" reads as a
        // sentence, while a system error follows a colon, as in "x: No such file or directory".
        if (f.isOpen())
            EXPECT_EQ(f.readAll(), "data");
        else
            EXPECT_EQ(FileRefusal(c.path, c.result, why),
                      c.result == UIE_NOT_REGULAR ? c.path + " " + c.why : c.path + ": " + c.why);
    }
}

// A recording or its context that is no file: refused before a row is read, naming it.
TEST(OpenFileToRead, ARecordingWithAFifoForItsContextIsRefusedNotRead)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("rec.csv").toStdString();
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The recording itself is a regular file with a valid header, so the context beside it is
        // the only ground for refusal.
        f.write(RecordHeaderText().c_str());
    }
    NoFileKinds made;
    ASSERT_TRUE(made.Make("FIFO", ContextPathOf(path)));
    RecordingRead read;
    RecordingContext context;
    bool rows = false;
    EXPECT_FALSE(ReadRecordingFile(path, [&](const RecordedRow&) { rows = true; }, read, &context));
    // The text names the context's path, not that of the recording the caller asked for.
    EXPECT_EQ(read.refused, ContextPathOf(path) + " is a FIFO, not a file");
    // The file holds a header and no rows, so a line count of 0 is what shows that not even the
    // header was read.
    EXPECT_EQ(read.lines, 0);
    EXPECT_FALSE(rows);
}

// ---- dravctl stream --csv -------------------------------------------------------------------------

const char* kStreamHeader = "frame,time_s,edges,left_edge_px,right_edge_px,position_px,position_um,diagnostics,"
                            "eval_start_px,eval_end_px,paper_trigger,analog_max,analog_min,inputs,video_max,"
                            "dynamic_threshold\r\n";

// Runs text through the reader without a file: rows are collected by the callback during Feed and
// Finish, and the result is taken only after Finish, once no more text can follow. The caller's
// read is overwritten as a whole, so nothing carries over from an earlier call.
std::vector<RecordedRow> ReadText(const std::string& text, RecordingRead& read)
{
    std::vector<RecordedRow> rows;
    RecordingReader reader([&](const RecordedRow& r) { rows.push_back(r); });
    reader.Feed(text);
    reader.Finish();
    read = reader.Result();
    return rows;
}

TEST(DravctlStreamCsv, RowsOfDravctlStreamAreFramesWithoutVerdict)
{
    RecordingRead read;
    const std::vector<RecordedRow> rows = ReadText(std::string(kStreamHeader) +
                                                       "1,0.012,2,1000,1100,1050,52500,4660,0,4095,77,3000,20,7,4000,9\r\n"
                                                       "2,0.019,2,1001,1101,1051,52550,0,0,4095,77,3000,20,1,4000,9\r\n",
                                                   read);
    EXPECT_TRUE(read.header);
    EXPECT_EQ(read.source, RecordingSource::Stream);
    EXPECT_EQ(read.problemCount, 0);
    ASSERT_EQ(rows.size(), 2u);
    const RecordedRow& r = rows[0];
    EXPECT_EQ(r.line, 2);
    EXPECT_DOUBLE_EQ(r.seconds, 0.012);
    EXPECT_EQ(r.edgeCount, 2);
    EXPECT_EQ(r.ledge, 1000);
    EXPECT_EQ(r.redge, 1100);
    EXPECT_EQ(r.mvalue, 1050);
    EXPECT_EQ(r.umValue, 52500u);
    EXPECT_EQ(r.diagState, 4660);
    EXPECT_EQ(r.paperTrigger, 77);
    EXPECT_EQ(r.anaMax, 3000);
    EXPECT_EQ(r.anaMin, 20);
    // The inputs cell of this row is 7, yet 3 is kept: the cell is not stored as it stands.
    EXPECT_EQ(r.inState, 3); // IN0 and the paper trigger input, as the window keeps them
    EXPECT_EQ(r.videoMax, 4000);
    EXPECT_TRUE(r.wallTime.empty());
    EXPECT_FALSE(r.judged);
    // No verdict of its own: judged against a band where one is known, else in tolerance.
    ToleranceBand band;
    // The band ends at 1000 + 20 = 1020, and the row's position of 1050 lies above it, hence High.
    // Without a band the same row is Ok.
    band.teach = 1000;
    band.upperTolerance = band.lowerTolerance = 20;
    band.known = true;
    EXPECT_EQ(VerdictOf(r, &band), Tolerance::High);
    EXPECT_EQ(VerdictOf(r, nullptr), Tolerance::Ok);
}

TEST(DravctlStreamCsv, ColumnsGoByTheirNamesAndABadCellIsNamed)
{
    struct Case {
        const char* name;
        std::string text;
        long frames;
        std::string problem; // the first problem, "" for none
    };
    // A row with a problem is dropped and not counted as a frame: where time goes back, the first
    // row still counts and the second does not, so frames is 1. A header without position_um is
    // not recognised at all, so its row gives no frame either.
    const Case cases[] = {
        {"columns reordered, one unknown", "frame,time_s,position_um,later_column,position_px\n1,1.5,700,zz,12\n", 1, ""},
        {"a cell no number", std::string(kStreamHeader) + "1,0.1,2,1,2,x,0,0,0,0,0,0,0,0,0,0\r\n", 0,
         "position_px is not a number 0..65535"},
        {"too few cells", std::string(kStreamHeader) + "1,0.1,2\r\n", 0, "3 fields, not 16"},
        {"time going back", std::string(kStreamHeader) + "1,0.2,2,1,2,3,0,0,0,0,0,0,0,0,0,0\r\n" +
                                "2,0.1,2,1,2,3,0,0,0,0,0,0,0,0,0,0\r\n",
         1, "time_s goes back in time"},
        {"without position_um", "frame,time_s,position_px\n1,0.1,3\n", 0, "no recording header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRead read;
        const std::vector<RecordedRow> rows = ReadText(c.text, read);
        EXPECT_EQ(read.frames, c.frames);
        if (c.problem.empty()) {
            EXPECT_EQ(read.problemCount, 0);
        } else {
            // This has to stop the test on an empty list, since the next line takes the first
            // element.
            ASSERT_FALSE(read.problems.empty()) << c.problem;
            // Only the start of the reason is compared, so the reader may add details after it.
            EXPECT_EQ(read.problems[0].reason.substr(0, c.problem.size()), c.problem);
        }
    }
    RecordingRead read;
    // The first case once more, now for its values: position_um stands before position_px and an
    // unknown column lies between them, so 700 and 12 land in the right fields only if cells are
    // found by column name.
    const std::vector<RecordedRow> rows = ReadText(cases[0].text, read);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mvalue, 12);
    EXPECT_EQ(rows[0].umValue, 700u);
}

// ---- context values --------------------------------------------------------------------------------

TEST(ContextValues, AValueThatCannotBeUsedIsNamedWithWhyAndSpoilsOnlyWhatItBelongsTo)
{
    struct Case {
        const char* members;
        std::vector<std::string> why;
        bool band;
        uint32_t slope;
    };
    // A bad teach value, tolerance or pixel count costs the band but leaves the slope at 1024, the
    // value seen wherever um-Slope is not given. A bad um-Slope does the reverse: the slope
    // becomes 0 and the band stays known.
    const Case cases[] = {
        {R"("parameters": {"Teach-Value": "512"})", {"Teach-Value: not a number (no tolerance band)"}, false, 1024},
        {R"("parameters": {"Teach-Value": 1e300})", {"Teach-Value: 1e+300 is out of range 0..65535 (no tolerance band)"},
         false, 1024},
        {R"("parameters": {"Teach-Value": 500, "Lower-Tolerance": -1})",
         {"Lower-Tolerance: -1 is out of range 0..65535 (no tolerance band)"}, false, 1024},
        {R"("parameters": {"Teach-Value": 500, "um-Slope": 0})", {"um-Slope: 0 is no scale (no millimetres)"}, true, 0},
        {R"("parameters": {"Teach-Value": 500, "um-Slope": null})", {"um-Slope: not a number (no millimetres)"}, true, 0},
        {R"("sensor": {"virtualPixels": 0}, "parameters": {"Teach-Value": 500})",
         {"virtualPixels: 0 is out of range 1..65535 (no tolerance band)"}, false, 1024},
        {R"("parameters": {"Teach-Value": 500, "Power": true, "um-Slope": 2048})", {}, true, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        RecordingContext ctx;
        std::string error;
        // The members are spliced in behind the format entry to make a whole JSON object. Parsing
        // has to succeed even with unusable values in it; the reasons are gathered afterwards by
        // BandOfContext.
        ASSERT_TRUE(ParseRecordingContext(std::string("{\"format\": \"drav-recording/1\", ") + c.members + "}", ctx,
                                          error))
            << error;
        std::vector<std::string> why;
        const ToleranceBand b = BandOfContext(ctx, &why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(b.known, c.band);
        EXPECT_EQ(b.umSlope, c.slope);
        // Only the last case has no reasons. Its Power value is reported in the context's own list
        // and not through why, and the slope of 2048 beside it is still taken.
        if (c.why.empty()) { // a value that is no part of the band is named too, and leaves the band alone
            EXPECT_EQ(ctx.unusable, std::vector<std::string>{"Power: not a number"});
        }
    }
}

// An um-Slope of 0 is no scale: the millimetre figures are undefined, the pixel ones stay.
TEST(ContextValues, NoScaleGivesNoMillimetres)
{
    Moments m;
    // Three different values around 510 give a mean of exactly 510 and a spread above zero, so the
    // capability figure in pixels has something to divide by.
    for (uint16_t x : {500, 510, 520})
        m.Add(x, false, 510);
    ToleranceBand b;
    b.teach = 510;
    b.upperTolerance = b.lowerTolerance = 20;
    b.known = true;
    b.umSlope = 0;
    const Stats s = Summarise(m, 510, b);
    EXPECT_DOUBLE_EQ(s.px.mean, 510.0);
    EXPECT_FALSE(std::isnan(s.px.cp));
    // NaN compares unequal even to itself, so isnan is the only usable check. The upper limit is
    // included because it comes from the band and not from the samples, yet needs the scale just
    // the same.
    for (double v : {s.mm.mean, s.mm.stdev, s.mm.min, s.mm.max, s.mm.upperLimit})
        EXPECT_TRUE(std::isnan(v));
}

} // namespace
