// Shared fixture: the test resource loaded, every callback recorded.
#pragma once

#include "platform/ui.h"
#include "platform/ui_testing.h"

#include <gtest/gtest.h>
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
