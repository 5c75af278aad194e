// The files the window reads for a replay and for VIDEO, through its menus: what is no file in
// the place of a recording, its context or a reference is refused at once and named (a FIFO
// once held the window in open() for good); a recording beyond the history's capacity plays
// the frames kept and says how many were not; dravctl's stream rows replay; a context value
// that cannot be used is named.
#include <QApplication>
#include <QFile>
#include <QTest>

#include <charconv>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/replay.h"
#include "commands/session.h"
#include "file_kinds.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "views/analysis.h"

namespace {

class ReplayFiles : public SensorProgram, protected NoFileKinds {
protected:
    void SetUp() override
    {
        SensorProgram::SetUp();
        if (HasFatalFailure())
            return;
        parameter.teachValue = 512;
        parameter.upperTolerance = parameter.lowerTolerance = 20;
        ccdvirtpixel = 4096;
        StopReplay();
    }
    void TearDown() override
    {
        StopReplay();
        if (AnalysisPanel() >= 0)
            HidePanel(AnalysisPanel());
        CloseSockets();
        SensorProgram::TearDown();
    }
    void WriteText(const QString& path, const std::string& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
    }
    static void OpenRecordingThroughTheMenu(const QString& path)
    {
        QueuePopupAnswer(1, path.toStdString());
        TriggerEntry({"File", "Open Recording..."});
    }
    static std::string StatsCell(int row, int column)
    {
        std::string s;
        GetTableCell(AnalysisPanel(), ANALYSIS_STATS, row, column, s);
        return s;
    }
    static void Settle()
    {
        RefreshAnalysis();
        PaintNow();
        QApplication::processEvents();
    }

};

std::string Recording(const std::vector<uint16_t>& px)
{
    std::string text = RecordHeaderText();
    for (size_t i = 0; i < px.size(); ++i) {
        RecordedRow r;
        r.wallTime = "2026-12-16T09:00:00.000Z";
        r.seconds = 0.1 * double(i);
        r.mvalue = px[i];
        r.umValue = px[i] * 1000u;
        text += RecordRowText(r);
    }
    return text;
}

const char* What(const std::string& kind)
{
    return kind == "FIFO" ? "is a FIFO, not a file"
           : kind == "device" ? "is a device, not a file"
           : kind == "socket" ? "is a socket, not a file"
                              : "is a directory, not a file";
}

// Each kind of non-file where the recording goes, where its context goes and where a VIDEO
// reference goes: refused at once, the path and what it is named, nothing loaded.
TEST_F(ReplayFiles, WhatIsNoFileIsRefusedAtOnceThroughTheMenusNamingThePath)
{
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        for (const std::string place : {"recording", "context", "reference"}) {
            SCOPED_TRACE(kind + " as the " + place);
            const QString recording = File((kind + "-" + place + ".csv").c_str());
            if (place == "context")
                WriteText(recording, Recording({500, 510, 520}));
            const QString target = place == "context" ? recording + ".json" : recording;
            ASSERT_TRUE(Make(kind, target));
            TakePopupCalls();
            const double start = Timer();
            {
                FifoWatch guard(kind == "FIFO" ? target.toStdString() : std::string());
                if (place == "reference") {
                    Answer(target);
                    TriggerEntry({"Video", "Load reference..."});
                } else {
                    OpenRecordingThroughTheMenu(recording);
                }
                EXPECT_FALSE(guard.held) << "the window waited in open() on the FIFO";
            }
            std::printf("[ figures  ] %s as the %s refused in %.3f s\n", kind.c_str(), place.c_str(), Timer() - start);
            const std::string status = Text(pPA, PANEL_STATUS);
            if (place == "reference") {
                EXPECT_EQ(status, "Reference not loaded: " + target.toStdString() + ": " + What(kind));
                EXPECT_FALSE(HasVideoReference());
            } else {
                EXPECT_EQ(status, "Replay not started: " + target.toStdString() + " " + What(kind));
                EXPECT_FALSE(ReplayLoaded());
            }
            EXPECT_EQ(TakePopupCalls().size(), 1u) << "the file pop-up only, no message";
        }
    }
}

// The history keeps 6,000,000 frames; a recording of 6,100,000 rows keeps the newest ones,
// says how many it did not keep, and plays from the oldest frame kept, so the analysis panel
// shows frames from the first moment on (the graph and statistics stayed empty while the
// frames not kept played).
TEST_F(ReplayFiles, ARecordingBeyondTheHistoryPlaysTheFramesKeptAndSaysWhatWasNot)
{
    constexpr long kRows = 6'100'000;
    const QString path = File("long.csv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::string buf = RecordHeaderText();
        buf.reserve(1 << 22);
        char t[32];
        for (long i = 0; i < kRows; ++i) {
            // Shortest rows the reader takes: a frame every 10 ms.
            buf += "2026-12-16T09:00:00Z,";
            buf.append(t, std::to_chars(t, t + sizeof t, i / 100).ptr);
            buf += '.';
            buf += char('0' + i % 100 / 10);
            buf += char('0' + i % 10);
            buf += i % 2 ? ",0,0,500,0.5,OK,0,0x0,0,0,0,0,0,0\n" : ",0,0,520,0.52,OK,0,0x0,0,0,0,0,0,0\n";
            if (buf.size() > (1u << 22) - 100) {
                ASSERT_EQ(f.write(buf.data(), qint64(buf.size())), qint64(buf.size()));
                buf.clear();
            }
        }
        ASSERT_EQ(f.write(buf.data(), qint64(buf.size())), qint64(buf.size()));
    }
    const double start = Timer();
    OpenRecordingThroughTheMenu(path);
    std::printf("[ figures  ] %ld rows read in %.2f s\n", kRows, Timer() - start);
    ASSERT_TRUE(ReplayLoaded()) << Text(pPA, PANEL_STATUS);
    const History& h = ReplayHistory();
    EXPECT_EQ(int64_t(h.Size()) + h.Dropped(), kRows);
    EXPECT_EQ(h.Dropped(), 4 * 32768); // whole chunks of the oldest frames
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Replay of " + path.toStdString() +
                                           ": 5,968,928 of 6,100,000 frames (the oldest 131,072 not kept), 0 gaps; "
                                           "no context file: the window's parameter set is used");
    std::string title;
    GetPanelAttribute(AnalysisPanel(), PanelAttr::Title, title);
    EXPECT_NE(title.find("5,968,928 of 6,100,000 frames (the oldest 131,072 not kept)"), std::string::npos) << title;

    // It plays from the oldest frame kept: the panel shows kept frames at once, and more as
    // the play head moves on.
    EXPECT_TRUE(ReplayPlaying());
    EXPECT_GE(ReplayPosition(), h.FirstTime());
    EXPECT_LT(ReplayPosition(), h.FirstTime() + 1.0);
    Settle();
    EXPECT_NE(StatsCell(0, 1), "0");
    const std::string first = StatsCell(0, 1);
    for (const double until = Timer() + 5.0; StatsCell(0, 1) == first && Timer() < until;) {
        QTest::qWait(50);
        Settle();
    }
    EXPECT_NE(StatsCell(0, 1), first) << "the statistics follow the frames as they play";
    StopReplay();
}

// What dravctl stream --csv writes replays: its rows become frames, judged against the band
// they are drawn with (here the window's, there being no context file).
TEST_F(ReplayFiles, ARecordingOfDravctlStreamReplays)
{
    std::string text = "frame,time_s,edges,left_edge_px,right_edge_px,position_px,position_um,diagnostics,"
                       "eval_start_px,eval_end_px,paper_trigger,analog_max,analog_min,inputs,video_max,"
                       "dynamic_threshold\r\n";
    const uint16_t px[] = {500, 512, 540, 530, 480};
    for (int i = 0; i < 5; ++i)
        text += std::to_string(i + 1) + ",0." + std::to_string(i) + "00,2,400,600," + std::to_string(px[i]) + "," +
                std::to_string(px[i] * 50) + ",0,0,4095,0,0,0,0,0,0\r\n";
    const QString path = File("stream.csv");
    WriteText(path, text);
    OpenRecordingThroughTheMenu(path);
    ASSERT_TRUE(ReplayLoaded()) << Text(pPA, PANEL_STATUS);
    EXPECT_EQ(ReplayRead().source, RecordingSource::Stream);
    EXPECT_EQ(ReplayRead().problemCount, 0);
    const History& h = ReplayHistory();
    ASSERT_EQ(h.Size(), 5u);
    // Limits 492 .. 532: 540 is high, 480 low.
    EXPECT_EQ(h.StatsOf(-1, 10, BandOfParameters()).outOfTolerance, 2);
    EXPECT_EQ(h.LastN(5)[2].state, Tolerance::High);
    EXPECT_EQ(h.LastN(5)[4].state, Tolerance::Low);
    SeekReplay(10.0);
    EXPECT_EQ(Val(pPA, PANEL_PIXEL), 480);
}

// A context value that cannot be used is named in the status line; the replay goes on with
// what it could use.
TEST_F(ReplayFiles, AContextValueThatCannotBeUsedIsNamed)
{
    const QString path = File("rec.csv");
    WriteText(path, Recording({500, 510, 520}));
    WriteText(path + ".json", R"({"format": "drav-recording/1", "parameters": {"Teach-Value": "x", "Upper-Tolerance": 5}})");
    OpenRecordingThroughTheMenu(path);
    ASSERT_TRUE(ReplayLoaded());
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Replay of " + path.toStdString() +
                                           ": 3 frames, 0 gaps; not used from the context file: Teach-Value: not a "
                                           "number (no tolerance band); the window's parameter set is used");
    EXPECT_FALSE(AnalysisBand().known);
}

} // namespace
