// The program's own counts say "1 gap" and "2 gaps": the noun follows the number.
#include <gtest/gtest.h>

#include "link/linkui.h"

namespace {

TEST(Words, TheNounFollowsTheCount)
{
    struct Case {
        long long n;
        const char* one;
        // The plural for nouns that don't just add an "s": 3 with "entry" gives "3 entries".
        const char* many;
        const char* expected;
    };
    // Zero takes the plural, while -1 takes the singular just as 1 does.
    const Case cases[] = {
        {0, "gap", "", "0 gaps"},
        {1, "gap", "", "1 gap"},
        {2, "gap", "", "2 gaps"},
        {1, "time-out", "", "1 time-out"},
        {7, "time-out", "", "7 time-outs"},
        {1, "bad frame", "", "1 bad frame"},
        {1000000, "bad frame", "", "1000000 bad frames"},
        {-1, "row", "", "-1 row"},
        {1, "entry", "entries", "1 entry"},
        {3, "entry", "entries", "3 entries"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Counted(c.n, c.one, c.many), c.expected);
    // Noun returns the word without its number, and the plural may be left out of the call.
    EXPECT_EQ(Noun(1, "frame"), "frame");
    EXPECT_EQ(Noun(12, "frame"), "frames");
}

} // namespace
