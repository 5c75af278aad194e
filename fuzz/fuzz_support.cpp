/*
 * Gives the fuzz targets files they can hand to a loader, the program started once, and helpers
 * that settle its global state between inputs. The scratch directory and the panel start each sit
 * in a function-local static, so the first call does the work and later calls reuse its result.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

std::string ScratchPath(std::string_view tag)
{
    // The process id in the name keeps targets running side by side out of each other's files.
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("drav-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return (dir / std::string(tag)).string();
}

std::string WriteScratch(std::string_view tag, const uint8_t* data, size_t size)
{
    const std::string path = ScratchPath(tag);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool LoadProgramPanels()
{
    static const bool loaded = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Static, since a Qt application object refers to argc and argv for as long as it lives.
        static int argc = 1;
        static char arg0[] = "fuzz";
        static char* argv[] = {arg0, nullptr};
        if (InitCVIRTE(argc, argv) == 0)
            return false;
        uir_pathname = DRAV_UIR_PATH;
        RegisterProgramCallbacks();
        PopupResponderEnable(true);
        return LoadPanels() >= 0;
    }();
    if (!loaded)
        FuzzFail("program panels loaded", __FILE__, __LINE__);
    return loaded;
}

void ResetProgramState()
{
    SetParameterDefaults(parameter);
    InitLinkVars();
    stop_flag = 1;
    szStatus.fill('\0');
    TakePopupCalls();
}

bool SameSet(const ParameterSet& a, const ParameterSet& b)
{
    if (a.startWord != b.startWord || a.command != b.command || a.argument != b.argument)
        return false;
    // Each entry is compared through its 16-bit member pointer, or through the 32-bit one when
    // that is null.
    for (const ParaField& f : kParaFields)
        if (f.u16 ? a.*f.u16 != b.*f.u16 : a.*f.i32 != b.*f.i32)
            return false;
    return true;
}

void DrainEvents()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
    // Outside a running event loop Qt holds deferred deletions back from the general call above,
    // so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
