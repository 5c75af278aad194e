// The bands a recording was judged against, by time: the context keeps each change of the set
// and reads it back, an older context without them still reads with its one band, what cannot
// be used is named and leaves the band unknown from there, and the statistics of a range judge
// each stretch against its own band.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recording.h"

namespace {

RecordingContext Context()
{
    RecordingContext c;
    c.program = "DRAV-Vovov 3.22";
    c.started = "2026-12-16T09:00:00.000Z";
    c.virtPixel = 2048;
    c.parameters = {{"Power", 500}, {"Teach-Value", 500}, {"Upper-Tolerance", 5}, {"Lower-Tolerance", 5},
                    {"um-Slope", 2048}};
    c.keepsChanges = true;
    return c;
}

ParameterChange Change(double t, const char* cause, std::vector<std::pair<std::string, long long>> p)
{
    ParameterChange ch;
    ch.seconds = t;
    ch.time = "2026-12-16T09:00:10.000Z";
    ch.cause = cause;
    ch.parameters = std::move(p);
    return ch;
}

RecordingContext RoundTrip(const RecordingContext& c)
{
    RecordingContext back;
    std::string error;
    EXPECT_TRUE(ParseRecordingContext(RecordingContextJson(c), back, error)) << error;
    return back;
}

TEST(BandHistory, TheContextKeepsEachChangeAndABandChangeStartsAStretch)
{
    RecordingContext c = Context();
    c.changes = {Change(10.0, "SEND", {{"Teach-Value", 520}, {"Upper-Tolerance", 3}}),
                 Change(20.0, "SEND", {{"Power", 600}}), // not of the band: no stretch of its own
                 Change(30.25, "TEACH", {{"Teach-Value", 540}})};
    const RecordingContext back = RoundTrip(c);
    ASSERT_TRUE(back.keepsChanges);
    ASSERT_EQ(back.changes.size(), 3u);
    EXPECT_EQ(back.changes[2].seconds, 30.25);
    EXPECT_EQ(back.changes[0].time, "2026-12-16T09:00:10.000Z");
    EXPECT_TRUE(back.unusable.empty());

    const BandHistory bands = BandsOfContext(back);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].from, -INFINITY);
    EXPECT_EQ(bands[0].cause, "start");
    EXPECT_EQ(bands[0].band.teach, 500);
    EXPECT_EQ(bands[1].from, 10.0);
    EXPECT_EQ(bands[1].cause, "SEND");
    EXPECT_EQ(bands[1].band.teach, 520);
    EXPECT_EQ(bands[1].band.upperTolerance, 3);
    EXPECT_EQ(bands[1].band.lowerTolerance, 5); // unchanged fields carry on
    EXPECT_EQ(bands[2].from, 30.25);
    EXPECT_EQ(bands[2].band.teach, 540);
    EXPECT_EQ(bands[2].band.upperTolerance, 3);
    for (const BandStretch& b : bands) {
        EXPECT_TRUE(b.band.known);
        EXPECT_EQ(b.band.virtPixel, 2048);
        EXPECT_EQ(b.band.umSlope, 2048u);
    }
    EXPECT_EQ(StretchAt(bands, 9.999), 0u);
    EXPECT_EQ(StretchAt(bands, 10.0), 1u); // a frame at the change is judged with the new band
    EXPECT_EQ(StretchAt(bands, 1e9), 2u);
}

TEST(BandHistory, AnOlderContextWithoutChangesReadsWithItsOneBand)
{
    RecordingContext c = Context();
    c.keepsChanges = false;
    const std::string json = RecordingContextJson(c);
    EXPECT_EQ(json.find("parameterChanges"), std::string::npos);
    const RecordingContext back = RoundTrip(c);
    EXPECT_FALSE(back.keepsChanges);
    const BandHistory bands = BandsOfContext(back);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].band.teach, 500);
    EXPECT_TRUE(bands[0].band.known);
}

// A change that cannot be placed in time or gives a value of the band that cannot be used: named,
// and no band from there on rather than a wrong one.
TEST(BandHistory, WhatCannotBeUsedIsNamedAndLeavesTheBandUnknownFromThere)
{
    const struct {
        const char* name;
        const char* changes;
        double unknownFrom;
        const char* said;
    } cases[] = {
        {"time not a number", R"([{"t": 10, "parameters": {"Teach-Value": 520}}, {"t": "x"}])", 10.0,
         "change 2: t is not a time"},
        {"time going back", R"([{"t": 10, "parameters": {"Teach-Value": 520}}, {"t": 5}])", 10.0,
         "change 2: t is not a time"},
        {"teach value out of range", R"([{"t": 7, "parameters": {"Teach-Value": 1e300}}])", 7.0,
         "change 1: Teach-Value: "},
        {"not a list", R"({"t": 3})", 0.0, "parameterChanges: not a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingContext start = Context();
        start.keepsChanges = false; // the list as the case has it, after the rest
        std::string json = RecordingContextJson(start);
        json.insert(json.rfind("\n}"), std::string(",\n  \"parameterChanges\": ") + c.changes);
        RecordingContext back;
        std::string error;
        ASSERT_TRUE(ParseRecordingContext(json, back, error)) << error << "\n" << json;
        std::vector<std::string> why;
        const BandHistory bands = BandsOfContext(back, &why);
        ASSERT_GE(bands.size(), 2u);
        EXPECT_TRUE(bands.front().band.known) << "the start's band stays";
        EXPECT_EQ(bands.back().from, c.unknownFrom);
        EXPECT_FALSE(bands.back().band.known);
        ASSERT_FALSE(why.empty());
        EXPECT_NE(why.back().find(c.said), std::string::npos) << why.back();
    }
}

// 20 frames within the first band, 20 below the second: each stretch with its own figures, the
// whole range without one band's limits, Cp or Cpk.
class BandStats : public ::testing::Test {
protected:
    void SetUp() override
    {
        first.teach = 100, first.upperTolerance = 2, first.lowerTolerance = 2, first.known = true;
        second = first;
        second.teach = 110;
        h.NoteBand(0.0, first);
        for (int i = 0; i < 40; ++i) {
            if (i == 20)
                h.NoteBand(20.0, second, "SEND", "2026-12-16T09:00:20.000Z");
            const uint16_t px = static_cast<uint16_t>(100 + (i % 5) - 2);
            h.Append({double(i), px, px, JudgeTolerance(px, i < 20 ? first : second), false});
        }
    }
    History h;
    ToleranceBand first, second;
};

TEST_F(BandStats, EachStretchIsJudgedAgainstItsOwnBand)
{
    ASSERT_EQ(h.Bands().size(), 2u);
    EXPECT_EQ(h.Bands()[1].cause, "SEND");
    const BandedStats all = h.StatsByBand(-INFINITY, INFINITY, ToleranceBand{});
    ASSERT_TRUE(all.Changed());
    ASSERT_EQ(all.stretches.size(), 2u);
    EXPECT_EQ(all.whole.count, 40);
    EXPECT_EQ(all.whole.outOfTolerance, 20);
    EXPECT_TRUE(std::isnan(all.whole.px.cp));
    EXPECT_TRUE(std::isnan(all.whole.px.upperLimit));
    EXPECT_NEAR(all.whole.mm.mean, PixelsToMillimetres(1024, 100.0), 1e-12); // one scale: millimetres stay
    const Stats& s1 = all.stretches[0].stats;
    const Stats& s2 = all.stretches[1].stats;
    EXPECT_EQ(s1.count, 20);
    EXPECT_EQ(s1.outOfTolerance, 0);
    EXPECT_EQ(s1.px.upperLimit, 102);
    EXPECT_FALSE(std::isnan(s1.px.cp));
    EXPECT_EQ(s2.count, 20);
    EXPECT_EQ(s2.outOfTolerance, 20);
    EXPECT_EQ(s2.px.lowerLimit, 108);
    EXPECT_EQ(all.stretches[1].first, 20.0);
    EXPECT_EQ(all.stretches[1].last, 39.0);

    // A range inside one stretch has that band alone.
    const BandedStats late = h.StatsByBand(25.0, 39.0, ToleranceBand{});
    ASSERT_FALSE(late.Changed());
    EXPECT_EQ(late.whole.count, 15);
    EXPECT_EQ(late.whole.px.teach, 110);
    // The newest frames across the change, by count.
    const BandedStats last = h.StatsOfLastByBand(25, ToleranceBand{});
    ASSERT_EQ(last.stretches.size(), 2u);
    EXPECT_EQ(last.stretches[0].stats.count, 5);
    EXPECT_EQ(last.stretches[1].stats.count, 20);
}

TEST_F(BandStats, BandsOnOtherScalesLeaveTheWholeRangeWithoutMillimetres)
{
    History other;
    second.umSlope = 2048;
    other.NoteBand(0.0, first);
    other.Append({0.0, 100, 100, Tolerance::Ok, false});
    other.NoteBand(1.0, second);
    other.Append({1.0, 100, 100, Tolerance::Low, false});
    const BandedStats s = other.StatsByBand(-INFINITY, INFINITY, ToleranceBand{});
    ASSERT_TRUE(s.Changed());
    EXPECT_TRUE(std::isnan(s.whole.mm.mean));
    EXPECT_FALSE(std::isnan(s.stretches[1].stats.mm.mean));
}

// A recording whose rows say "OK" throughout: with the bands by time each frame is judged
// against the band then in force; without them the verdicts recorded stand.
TEST(BandHistory, ARecordingIsJudgedAgainstTheBandInForceAtEachFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("r.csv").toStdString();
    std::string text = RecordHeaderText();
    for (int i = 0; i < 10; ++i) {
        RecordedRow r;
        r.wallTime = "2026-12-16T09:00:00.000Z";
        r.seconds = i;
        r.mvalue = 500;
        text += RecordRowText(r);
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
    f.close();
    RecordingContext c = Context();
    c.changes = {Change(4.0, "SEND", {{"Teach-Value", 520}})};
    const BandHistory bands = BandsOfContext(c);

    History h;
    RecordingRead read;
    ASSERT_TRUE(LoadRecording(path, h, read, nullptr, nullptr, nullptr, nullptr, &bands));
    EXPECT_EQ(h.Bands().size(), 2u);
    const BandedStats s = h.StatsByBand(-INFINITY, INFINITY, ToleranceBand{});
    ASSERT_EQ(s.stretches.size(), 2u);
    EXPECT_EQ(s.stretches[0].stats.outOfTolerance, 0);
    EXPECT_EQ(s.stretches[1].stats.count, 6);
    EXPECT_EQ(s.stretches[1].stats.outOfTolerance, 6);

    ASSERT_TRUE(LoadRecording(path, h, read));
    EXPECT_TRUE(h.Bands().empty());
    EXPECT_EQ(h.StatsByBand(-INFINITY, INFINITY, bands[0].band).whole.outOfTolerance, 0);
}

} // namespace
