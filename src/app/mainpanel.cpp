#include "app/mainpanel.h"

#include "app/appini.h"
#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/serial.h"

int target = RAM;

namespace {

const CallbackEntry kCallbacks[] = {
    {"CC_PANEL", CC_PANEL},
};

} // namespace

void RegisterProgramCallbacks() { RegisterCallbacks(kCallbacks); }

void ShutDown()
{
    WriteAppVarToIniFile(&parameter, appini_pathname);
    stop_flag = 1;
    Delay(0.2);
    CloseCom(rs232port);
    QuitUserInterface(0);
}

int CC_PANEL(int panel, int /*control*/, Event event, void*, int, int)
{
    switch (event) {
    case Event::Close:
        ShutDown();
        break;
    case Event::RightDoubleClick:
        SetPanelSize(panel, 548, 780);
        SetPanelPos(panel, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
        break;
    default:
        break;
    }
    return 0;
}
