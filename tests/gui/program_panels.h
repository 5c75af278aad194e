// The program's six panels from the real resource file, with pop-ups answered by the
// responder (the application object comes from gui_env.cpp).
#pragma once

#include <gtest/gtest.h>

#include "app/main.h"
#include "platform/ui_testing.h"

inline void LoadProgramPanels()
{
    PopupResponderEnable(true);
    RegisterProgramCallbacks();
    uir_pathname = DRAV_UIR_PATH;
    ASSERT_EQ(LoadPanels(), 0);
}
