// Where the settings file lives: beside a portable copy, in the user's folder for an installed
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"

namespace {

TEST(SettingsPlace, BesideOnlyAPortableCopyOutsideTheProgramFolders)
{
    const std::vector<std::string> windows = {"C:\\Program Files", "C:\\Program Files (x86)"};
    struct Case {
        const char* dir;
        bool resourceBeside, writable;
        std::vector<std::string> folders;
        bool beside;
    };
    const Case cases[] = {
        // Linux: the program folders are none; the resource file and the folder decide.
        {"/home/tech/drav", true, true, {}, true},
        {"/home/tech/drav", true, false, {}, false},
        {"/usr/bin", false, false, {}, false},
        {"/home/tech/drav", false, true, {}, false},
        // Windows: the installed copy, also when an administrator (or wine) may write there.
        {"C:\\Program Files\\DRAV-Vovov", true, true, windows, false},
        {"c:/program files/DRAV-Vovov/", true, true, windows, false},
        {"C:\\Program Files (x86)\\DRAV-Vovov", true, true, windows, false},
        {"C:\\Program Files", true, true, windows, false},
        // The ZIP unpacked anywhere else is portable; a name that only begins alike is elsewhere.
        {"C:\\Users\\tech\\Desktop\\DRAV-Vovov", true, true, windows, true},
        {"C:\\Program Files Tools\\DRAV-Vovov", true, true, windows, true},
        {"D:\\DRAV-Vovov", true, false, windows, false},
        {"D:\\DRAV-Vovov", false, true, windows, false},
    };
    for (const Case& c : cases) {
        SettingsPlace place{c.dir, c.resourceBeside, c.writable, c.folders};
        EXPECT_EQ(SettingsBesideProgram(place), c.beside) << c.dir;
    }
}

TEST(SettingsPlace, APortableCopyKeepsItsSettingsBesideItself)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "drav-settings-place";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "DRAV-Vovov-V322.uir") << "{}";
    EXPECT_EQ(SettingsDirectory(dir.string(), "DRAV-Vovov-V322.uir"), dir.string());
    fs::remove_all(dir);
}

} // namespace
