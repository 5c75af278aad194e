// Rows of the stream recording: the verdict against the tolerance window, the number
// formats (independent of the locale) and the columns matching the header.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include "commands/record.h"

namespace {

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line.substr(0, line.find('\n')));
    for (std::string f; std::getline(in, f, ',');)
        out.push_back(f);
    return out;
}

RecordSample Sample(uint16_t value, uint16_t teach, uint16_t up, uint16_t lo, uint16_t pixels = 4096)
{
    RecordSample s;
    s.mvalue = value;
    s.teach = teach;
    s.upperTolerance = up;
    s.lowerTolerance = lo;
    s.virtPixel = pixels;
    return s;
}

TEST(RecordRow, VerdictFollowsTheDisplaysColouring)
{
    struct Case {
        RecordSample s;
        const char* verdict;
    } cases[] = {
        {Sample(612, 512, 100, 100), "OK"},    // on the upper limit
        {Sample(613, 512, 100, 100), "HIGH"},  // one pixel beyond
        {Sample(412, 512, 100, 100), "OK"},    // on the lower limit
        {Sample(411, 512, 100, 100), "LOW"},
        {Sample(1, 50, 10, 100), "OK"},        // lower limit below 1 is clamped to 1
        {Sample(0, 50, 10, 100), "LOW"},
        {Sample(4096, 4000, 500, 10), "HIGH"}, // upper limit clamped to 4096 - 1
        {Sample(4095, 4000, 500, 10), "OK"},
        {Sample(65535, 65535, 65535, 65535), "HIGH"}, // 16-bit extremes do not wrap
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ToleranceVerdict(c.s), c.verdict) << c.s.mvalue << " teach " << c.s.teach;
}

TEST(RecordRow, NumbersKeepTheirFormatInEveryLocaleAndMatchTheHeader)
{
    // A decimal comma would split fields; the program runs with the user's locale.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    for (const char* loc : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_NUMERIC, loc))
            break;
    RecordSample s = Sample(700, 512, 100, 100);
    s.wallTime = "2026-12-15T10:11:12.345+01:00";
    s.seconds = 1.0005;
    s.ledge = 0;
    s.redge = 65535;
    s.umValue = 4294967295u;
    s.edgeCount = 2;
    s.diagState = 0xA05F;
    s.videoMax = 1023;
    s.anaMax = 9;
    s.anaMin = 8;
    s.paperTrigger = 7;
    s.inState = 2;
    const std::string row = RecordRow(s);
    std::setlocale(LC_NUMERIC, saved.c_str());

    ASSERT_EQ(row.back(), '\n');
    const std::vector<std::string> expected = {"2026-12-15T10:11:12.345+01:00", "1.000", "0", "65535", "700",
                                               "4294967.295", "HIGH", "2", "0xA05F", "1023", "9", "8", "7",
                                               "0", "1"};
    EXPECT_EQ(Fields(row), expected);
    EXPECT_EQ(Fields(RecordHeader()).size(), expected.size());
    EXPECT_NE(RecordHeader().find("(mm)"), std::string::npos);
    EXPECT_NE(RecordHeader().find("t (s)"), std::string::npos);
}

TEST(RecordRow, WallTimeIsIsoWithMillisecondsAndOffset)
{
    const QDateTime t(QDate(2026, 12, 15), QTime(9, 5, 7, 42), QTimeZone(3600 * 5 + 1800));
    EXPECT_EQ(IsoWallTime(t), "2026-12-15T09:05:07.042+05:30");
}

} // namespace
