// What a killed write leaves beside the settings file is removed at the next start: only the
// writer's own temporary files, only when old, never through a link.
#include "params/inifile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(StaleTempFiles, OnlyTheWritersOwnOldTemporaryFilesGo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path base = dir.path().toStdString();
    fs::create_directory(base / "elsewhere");
    std::ofstream(base / "elsewhere" / "kept.txt") << "x";
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(base / "elsewhere" / "kept.txt", longAgo);

    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {"DRAV-Vovov.ini.0a1b2c3d.tmp", true, true},
        {"DRAV-PARA.ini.deadbeef.tmp", true, true},
        {"DRAV-Vovov.ini.0a1b2c3e.tmp", false, false}, // a write under way
        {"DRAV-Vovov.ini", true, false},
        {"notes.tmp", true, false},
        {".0a1b2c3d.tmp", true, false},               // no target name
        {"DRAV-Vovov.ini.0A1B2C3F.tmp", true, false}, // the writer writes lower case
        {"DRAV-Vovov.ini.0a1b2c3.tmp", true, false},  // seven digits
        {"DRAV-Vovov.ini.0a1b2c3d.tmp.bak", true, false},
    };
    for (const Case& c : cases) {
        std::ofstream(base / c.name) << "[CONNECTION]\r\n";
        if (c.old)
            fs::last_write_time(base / c.name, longAgo);
    }
    // A link of the pattern is not followed or removed, nor a directory of it (where the system
    // lets this user make links: Windows does not without a privilege).
    std::error_code linkError;
    fs::create_symlink(base / "elsewhere" / "kept.txt", base / "link.ini.11111111.tmp", linkError);
    fs::create_directory(base / "dir.ini.22222222.tmp");
    std::error_code untimed; // Windows' C runtime sets no time on a directory: it stays young
    fs::last_write_time(base / "dir.ini.22222222.tmp", longAgo, untimed);

    EXPECT_EQ(RemoveStaleTempFiles(base.string()), 2);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(base / c.name), !c.removed) << c.name;
    EXPECT_TRUE(linkError || fs::is_symlink(base / "link.ini.11111111.tmp"));
    EXPECT_TRUE(fs::exists(base / "elsewhere" / "kept.txt"));
    EXPECT_TRUE(fs::is_directory(base / "dir.ini.22222222.tmp"));
    EXPECT_EQ(RemoveStaleTempFiles((base / "no-such-dir").string()), 0);
}

} // namespace
