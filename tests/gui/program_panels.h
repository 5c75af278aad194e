// The program's six panels from the real resource file, with pop-ups answered by the
// responder (the application object comes from gui_env.cpp), and short readers of what
// the panels show.
#pragma once

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/unsent.h"

inline void LoadProgramPanels()
{
    PopupResponderEnable(true);
    RegisterProgramCallbacks();
    uir_pathname = DRAV_UIR_PATH;
    ASSERT_EQ(LoadPanels(), 0);
}

// Where a right click puts a help box: the place its table gives, moved just as far as it
// takes to lie inside the box's panel.
inline int HelpPlace(int panel, int box, PanelAttr extent, int at)
{
    int room = 0, size = 0;
    GetPanelAttribute(panel, extent, room);
    GetCtrlAttribute(panel, box, extent == PanelAttr::Width ? Attr::Width : Attr::Height, size);
    return std::clamp(at, 0, std::max(0, room - size));
}

class PanelTest : public ::testing::Test {
protected:
    // Panels loaded, parameter set and link state at their start values.
    void SetUp() override
    {
        LoadProgramPanels();
        SetParameterDefaults(parameter);
        ForgetSensorSet();
        InitLinkVars();
    }

    // SetUp and the program's own start values and start-up look (InitVars, InitGUI); false
    // when the panels did not load.
    bool SetUpProgram()
    {
        PanelTest::SetUp();
        if (HasFatalFailure())
            return false;
        InitVars();
        InitGUI();
        return true;
    }

    static int Val(int panel, int control)
    {
        int v = -1;
        GetCtrlVal(panel, control, v);
        return v;
    }
    static int Attribute(int panel, int control, Attr a)
    {
        int v = -1;
        GetCtrlAttribute(panel, control, a, v);
        return v;
    }
    static std::string Text(int panel, int control)
    {
        std::string s;
        GetCtrlVal(panel, control, s);
        return s;
    }
};
