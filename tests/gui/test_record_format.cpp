// File > "Record with ';' and decimal comma": ticked in the menu, kept in the settings file as
// the window writes it, read back from it, and the format of the recordings started after it.
#include <QFile>
#include <QTemporaryDir>

#include "app/appini.h"
#include "app/menubar.h"
#include "commands/record.h"
#include "menu_path.h"
#include "program_panels.h"

namespace {

const QStringList kOption{"File", "Record with ';' and decimal comma"};

// Covers the option from the menu tick through the settings file to the recorded rows. The record
// format outlives a test, so it is put back to the default both before and after each one.
class RecordFormatOption : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the menu is installed.
        if (HasFatalFailure())
            return;
        InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
        ASSERT_TRUE(dir.isValid());
        SetRecordFormat({});
        ShowMenuOptions();
    }
    void TearDown() override
    {
        // Ends a recording that a failed test left running, while the temporary directory still
        // exists.
        RecordStop();
        SetRecordFormat({});
    }
    QByteArray Settings() const
    {
        QFile f(ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The same menu entry starts and stops a recording. The pop-up's answer must be queued before
    // the first trigger, and the file is read only after the second.
    QByteArray Recorded(const char* name)
    {
        const QString path = dir.filePath(name);
        QueuePopupAnswer(2, path.toStdString());
        TriggerEntry({"File", "Record..."});
        EXPECT_TRUE(Recording());
        RecordFrame();
        RecordFrame();
        TriggerEntry({"File", "Record..."}); // stops it
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it.
    QString ini = dir.filePath("DRAV-Vovov.ini");
};

TEST_F(RecordFormatOption, TickedItIsKeptInTheSettingsReadBackAndRecordsWithIt)
{
    ASSERT_NE(MenuEntry(kOption), nullptr);
    EXPECT_FALSE(MenuEntry(kOption)->isChecked());
    WriteAppVarToIniFile(&parameter, ini.toStdString());
    EXPECT_FALSE(Settings().contains("Record decimal comma")) << Settings().constData();
    EXPECT_TRUE(Recorded("plain.csv").startsWith("time (ISO 8601),t (s),"));

    TriggerEntry(kOption);
    EXPECT_TRUE(MenuEntry(kOption)->isChecked());
    WriteAppVarToIniFile(&parameter, ini.toStdString());
    EXPECT_TRUE(Settings().contains("[APPLICATION]\r\n")) << Settings().constData();
    EXPECT_TRUE(Settings().contains("Record decimal comma = 1\r\n")) << Settings().constData();
    const QList<QByteArray> lines = Recorded("comma.csv").split('\n');
    ASSERT_GE(lines.size(), 3);
    // Fourteen separators make fifteen columns.
    EXPECT_EQ(lines[0].count(';'), 14) << lines[0].constData();
    EXPECT_EQ(lines[0].count(','), 0) << lines[0].constData();
    EXPECT_EQ(lines[1].count(';'), 14) << lines[1].constData();
    // Index 1 is the "t (s)" column seen in the plain header above.
    EXPECT_TRUE(lines[1].split(';')[1].contains(',')) << "seconds with a decimal comma: " << lines[1].constData();

    // Off again, then the next start reads it from the file.
    TriggerEntry(kOption);
    EXPECT_FALSE(MenuEntry(kOption)->isChecked());
    EXPECT_EQ(RecordFormatSetting().separator, ',');
    // The file was last written while the option was on and memory now says off, so a ';' can only
    // come from the file.
    ReadAppVarFromIniFile(&parameter, ini.toStdString());
    EXPECT_EQ(RecordFormatSetting().separator, ';');
    EXPECT_TRUE(RecordFormatSetting().decimalComma);
}

} // namespace
