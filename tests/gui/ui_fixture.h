// Shared fixture: the test resource loaded, every callback recorded.
#pragma once

#include "platform/ui.h"
#include "platform/ui_testing.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

struct Recorded {
    int panel, control;
    Event event;
    int data1;
};

class UiTest : public ::testing::Test {
public:
    static inline std::vector<Recorded> events;
    static inline int swallow = 0; // what the control callback answers a left click with

    static int Record(int panel, int control, Event e, void*, int d1, int)
    {
        events.push_back({panel, control, e, d1});
        return e == Event::LeftClick ? swallow : 0;
    }

protected:
    int panel = 0;

    void SetUp() override
    {
        static const CallbackEntry table[] = {{"T_PANEL", Record}, {"T_CTRL", Record}};
        RegisterCallbacks(table);
        events.clear();
        swallow = 0;
        panel = LoadPanel(0, UiFile(), 1);
        ASSERT_GT(panel, 0);
    }
    void TearDown() override { DiscardPanel(panel); }

    static std::string UiFile() { return std::string(DRAV_TEST_DATA) + "/ui_test.uir"; }
};

enum : int { GO = 2, TOGGLE = 3, CHECK = 4, RADIO = 5, EBEG = 6, MM = 7, RING = 8, SLIDER = 9, MSG = 10,
             HELP = 11, STATUS = 12, LED = 13, DECO = 14, PICTURE = 15, GRAPH = 16, STRIP = 17 };

// Two pictures of the screen look the same: equal sizes, and no colour channel of any pixel
// more than one level apart (anti-aliased edges drawn on another background round so).
inline bool SameLook(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                std::abs(qBlue(p) - qBlue(q)) > 1)
                return false;
        }
    return true;
}
