// The window's fixture with its menu bar, as a user reaches recordings, replays and publishing,
// and a directory of the test's own for the files chosen through the menus.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include "app/menubar.h"
#include "fixture.h"

class MenuSensorTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        if (mainMenuBar < 0)
            InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
    }
    QString File(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};
