// The settings file, read as at start-up into the program's panels.
// The port and baud rate taken are in their ranges and the port is shown by the connection
// dialog; the port survives the write at shut-down and a re-read, and a second write gives
// the same file as the first (but for the placement of a maximized window). (The dialog's
// baud-rate ring shows the parameter set's baud-rate field once the panels are refreshed, so
// the line's rate is not compared.)
#include "app/appini.h"

#include <cstdint>

#include "app/main.h"
#include "fuzz_support.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"

namespace {

void StartValues()
{
    ResetProgramState();
    SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{1});
    // The program changes the window state only from the file, once; the harness takes it
    // back to a placement inside the screens before each file, as a fresh start has it.
    SetPanelAttribute(pPA, PanelAttr::Maximized, 0);
    DrainEvents();
    SetPanelPos(pPA, 40, 40);
    FitPanelToScreens(pPA);
}

void CheckConnection()
{
    uint16_t port = 0;
    GetCtrlVal(pConn, CONN_PORT, port);
    FUZZ_CHECK(rs232port >= 1 && rs232port <= 255 && rs232baudrate <= 4);
    FUZZ_CHECK(port == rs232port);
}

// The file as far as a start reads it back: a maximized window's normal placement is not taken
// from the file, so its lines may show wherever the window last was.
std::string Placed(std::string file)
{
    if (file.find("Panel max = 1") == std::string::npos)
        return file;
    for (const char* tag : {"Panel pos. x", "Panel pos. y", "Panel width", "Panel height"})
        if (const size_t at = file.find(tag); at != std::string::npos)
            file.erase(at, file.find('\n', at) - at);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadProgramPanels();
    StartValues();
    const std::string path = WriteScratch("DRAV-Vovov.ini", data, size);
    ReadAppVarFromIniFile(&parameter, path);
    CheckConnection();
    const uint16_t port = rs232port;

    const std::string first = ScratchPath("first.ini"), second = ScratchPath("second.ini");
    WriteAppVarToIniFile(&parameter, first);
    StartValues();
    ReadAppVarFromIniFile(&parameter, first);
    CheckConnection();
    FUZZ_CHECK(rs232port == port);
    WriteAppVarToIniFile(&parameter, second);
    FUZZ_CHECK(Placed(ReadWhole(first)) == Placed(ReadWhole(second)));
    return 0;
}
