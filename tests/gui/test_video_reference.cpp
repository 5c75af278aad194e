// The reference profile of VIDEO through the Video menu: frozen from the sensor's profile and
// drawn under the live one, the difference after the scene changed, loaded strictly from the
// profile CSVs the window and dravctl write, exported with profile and difference, cleared.
#include <sys/stat.h>

#include <QFile>

#include <cstdlib>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "views/video.h"

namespace {

std::vector<double> AsDoubles(const std::array<uint16_t, 256>& a) { return {a.begin(), a.end()}; }

// Index of the first plot of the video graph in `color`, or -1.
int PlotIn(int color)
{
    const std::vector<PlotInfo> plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
    for (size_t i = 0; i < plots.size(); ++i)
        if (plots[i].color == color && plots[i].kind == PlotKind::XY)
            return int(i);
    return -1;
}

void WriteFile(const QString& path, const std::string& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), qint64(text.size()));
}

class ReferenceProfile : public SensorProgram {};

TEST_F(ReferenceProfile, NothingToFreezeOrExportBeforeTheSensorSentAProfile)
{
    if (HasVideoProfile())
        GTEST_SKIP() << "a profile came earlier in this process";
    const size_t plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH).size();
    TriggerEntry({"Video", "Freeze reference"});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "No video profile to freeze - start VIDEO first!");
    EXPECT_FALSE(HasVideoReference());
    TriggerEntry({"Video", "Export profiles..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Profiles not exported! No video profile received and no reference");
    // Without a reference the graph is drawn as it always was.
    EXPECT_EQ(GetGraphPlots(pPA, PANEL_VIDEOGRAPH).size(), plots);
    EXPECT_EQ(PlotIn(kReferenceColor), -1);
    EXPECT_TRUE(TakePopupCalls().empty()); // no file was asked for
}

TEST_F(ReferenceProfile, FrozenUnderTheLiveProfileDifferingByWhatTheSceneChanged)
{
    ASSERT_TRUE(StartSensor({"--freeze", "--edge", "1500"}));
    RunVideo(2);
    const std::array<uint16_t, 256> frozen = adcbuf;
    TriggerEntry({"Video", "Freeze reference"});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference frozen from the last video profile");
    ASSERT_TRUE(HasVideoReference());
    EXPECT_EQ(VideoReference().y, frozen);
    // Shown at once, without VIDEO running.
    ASSERT_GE(PlotIn(kReferenceColor), 0);
    EXPECT_EQ(GetGraphPlots(pPA, PANEL_VIDEOGRAPH)[size_t(PlotIn(kReferenceColor))].y, AsDoubles(frozen));

    sensor->setEdge(2500); // the paper moves on by 1000 pixels
    RunVideo(2);
    // One more curve of VIDEO's own redraw, right before the profile: under it.
    const int ref = PlotIn(kReferenceColor), live = PlotIn(VAL_RED);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(live, ref + 1);
    const auto plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
    EXPECT_EQ(plots[size_t(ref)].y, AsDoubles(frozen));
    EXPECT_EQ(plots[size_t(live)].y, AsDoubles(adcbuf));

    int expected = 0;
    size_t at = 0;
    for (size_t i = 0; i < 256; ++i)
        if (std::abs(int(adcbuf[i]) - int(frozen[i])) > std::abs(expected)) {
            expected = int(adcbuf[i]) - int(frozen[i]);
            at = i;
        }
    const ProfileDifference d = LargestDifference();
    ASSERT_TRUE(d.defined) << d.why;
    EXPECT_EQ(d.value, expected);
    EXPECT_EQ(d.index, int(at));
    EXPECT_EQ(d.x, xArray[at]);
    EXPECT_GT(std::abs(d.value), ADCMAX / 3); // lit before, under the paper now
    EXPECT_GT(d.x, 1400.0);
    EXPECT_LT(d.x, 2600.0);

    // Exported: both profiles and their difference, row by row.
    const QString csv = File("profiles.csv");
    Answer(csv);
    TriggerEntry({"Video", "Export profiles..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Profiles exported to " + csv.toStdString());
    const auto rows = ReadCsvRows(csv);
    ASSERT_EQ(rows.size(), 257u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"x (px)", "video (ADC)", "reference x (px)", "reference (ADC)",
                                                 "difference (ADC)"}));
    for (size_t i = 0; i < 256; ++i) {
        const auto& r = rows[i + 1];
        ASSERT_EQ(r.size(), 5u) << i;
        EXPECT_EQ(std::stod(r[0]), xArray[i]);
        EXPECT_EQ(std::stol(r[1]), adcbuf[i]) << i;
        EXPECT_EQ(std::stod(r[2]), xArray[i]);
        EXPECT_EQ(std::stol(r[3]), frozen[i]) << i;
        EXPECT_EQ(std::stol(r[4]), long(adcbuf[i]) - long(frozen[i])) << i;
    }

    // That file as the reference: its profile, so nothing differs now.
    Answer(csv);
    TriggerEntry({"Video", "Load reference..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference loaded from " + csv.toStdString());
    EXPECT_EQ(VideoReference().y, adcbuf);
    EXPECT_EQ(LargestDifference().value, 0);
    EXPECT_EQ(ReferenceLegend(), "reference (no difference)");

    TriggerEntry({"Video", "Clear reference"});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference cleared");
    EXPECT_FALSE(HasVideoReference());
    EXPECT_EQ(PlotIn(kReferenceColor), -1);
    EXPECT_EQ(PlotIn(VAL_RED), 0); // the graph as it was before any reference
}

// A profile as `dravctl video --csv` writes it: CR LF, sample numbers, whole pixels.
std::vector<std::string> DravctlLines()
{
    std::vector<std::string> lines = {"sample,pixel,profile,threshold,low_limit"};
    for (int i = 0; i < 256; ++i)
        lines.push_back(std::to_string(i) + "," + std::to_string(4 * i) + "," + std::to_string((i * 97) % 4096) +
                        ",2048,500");
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

TEST_F(ReferenceProfile, LoadedStrictlyFromTheWindowsAndDravctlsProfileFiles)
{
    // The window's own export of the buffers, loaded back.
    for (size_t i = 0; i < 256; ++i)
        adcbuf[i] = uint16_t(65535 - i * 255);
    const QString exported = File("video.csv");
    Answer(exported);
    TriggerEntry({"File", "Export", "Video Profile as CSV..."});
    Answer(exported);
    TriggerEntry({"Video", "Load reference..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference loaded from " + exported.toStdString());
    EXPECT_EQ(VideoReference().y, adcbuf);
    EXPECT_EQ(VideoReference().x, xArray);
    ASSERT_GE(PlotIn(kReferenceColor), 0); // drawn at once

    const QString good = File("dravctl.csv");
    WriteFile(good, Joined(DravctlLines()));
    Answer(good);
    TriggerEntry({"Video", "Load reference..."});
    ASSERT_EQ(Text(pPA, PANEL_STATUS), "Reference loaded from " + good.toStdString());
    EXPECT_EQ(VideoReference().y[255], (255 * 97) % 4096);
    EXPECT_EQ(VideoReference().x[255], 1020.0);
    const std::array<uint16_t, 256> loaded = VideoReference().y;

    // Line 1 is the header, sample i stands on line i + 2.
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        void (*spoil)(Lines&);
        std::string why;
    };
    const Case cases[] = {
        {"another header", [](Lines& l) { l[0] = "sample,pixel,profile"; }, "line 1: not the header of a video profile CSV"},
        {"letters", [](Lines& l) { l[11] = "10,40,12a,2048,500"; }, "line 12: profile \"12a\" is not a whole number from 0 to 65535"},
        {"beyond 16 bits", [](Lines& l) { l[21] = "20,80,65536,2048,500"; }, "line 22: profile \"65536\" is not a whole number from 0 to 65535"},
        {"negative", [](Lines& l) { l[6] = "5,20,7,-1,500"; }, "line 7: threshold \"-1\" is not a whole number from 0 to 65535"},
        {"a cell short", [](Lines& l) { l[31] = "30,120,5,5"; }, "line 32: 4 cells, the header has 5"},
        {"samples out of order", [](Lines& l) { l[41] = "41,160,5,5,5"; }, "line 42: sample \"41\" is not the sample number 40"},
        {"position no number", [](Lines& l) { l[3] = "2,x,5,5,5"; }, "line 4: pixel \"x\" is not a position in pixels"},
        {"positions not increasing", [](Lines& l) { l[51] = "50,196,5,5,5"; }, "line 52: position 196 does not lie beyond the row before"},
        {"an empty line", [](Lines& l) { l.insert(l.begin() + 101, ""); }, "line 102: empty line"},
        {"255 samples", [](Lines& l) { l.pop_back(); }, "line 257: the file ends after 255 samples, a profile has 256"},
        {"257 samples", [](Lines& l) { l.push_back("256,1024,5,5,5"); }, "line 258: more than 256 samples"},
        {"no line at all", [](Lines& l) { l.clear(); }, "empty file"},
    };
    const QString bad = File("bad.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines = DravctlLines();
        c.spoil(lines);
        WriteFile(bad, Joined(lines));
        Answer(bad);
        TriggerEntry({"Video", "Load reference..."});
        EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference not loaded: " + bad.toStdString() + ": " + c.why);
        EXPECT_EQ(VideoReference().y, loaded); // the reference before stays
    }

    // A FIFO is never opened (it would hold the window); a cancelled dialog loads nothing.
    const QString fifo = File("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Answer(fifo);
    TriggerEntry({"Video", "Load reference..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference not loaded: " + fifo.toStdString() + ": is a FIFO, not a file");
    QueuePopupAnswer(0);
    TriggerEntry({"Video", "Load reference..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference not loaded!");
    EXPECT_EQ(VideoReference().y, loaded);
}

} // namespace
