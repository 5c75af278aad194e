// The parameter history and the commissioning log without a sensor: device names as directory
// names both ways, the newest 200 sets kept, a log whose last line a kill cut, and a failed
// write said once.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/sets.h"
#include "params/parameter.h"

namespace {

TEST(SetsDeviceName, EncodesReversiblyIntoOneSafeDirectoryName)
{
    // The entries cover what is awkward in a directory name: separators, names made of dots,
    // control characters and bytes outside ASCII. "a%2Fb" already looks encoded, so the percent
    // sign itself must be escaped, or it would decode to "a/b". The string with the NUL is given
    // its length, since it would otherwise end at that byte.
    const std::vector<std::string> devices = {
        "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A1b2-if00-port0", "/dev/pts/3", "COM3",
        "tcp://10.0.0.5:4001", "..", ".", ".hidden", "a%2Fb", "tab\there", std::string("nul\0x", 5), "\xc3\xa9t\xc3\xa9"};
    for (const std::string& d : devices) {
        SCOPED_TRACE(d);
        const std::string name = EncodeDeviceName(d);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        EXPECT_EQ(name.find(':'), std::string::npos);
        EXPECT_NE(name, "..");
        // A leading dot is never left as it is, which covers ".", ".." and hidden names together.
        EXPECT_NE(name.front(), '.');
        for (char c : name)
            EXPECT_GT(static_cast<unsigned char>(c), 0x20);
        std::string back;
        ASSERT_TRUE(DecodeDeviceName(name, back));
        EXPECT_EQ(back, d);
    }
    EXPECT_EQ(EncodeDeviceName("COM3"), "COM3"); // readable where it can be
    EXPECT_EQ(EncodeDeviceName("/dev/ttyUSB0"), "%2Fdev%2FttyUSB0");
    // Names the encoder never gives: one device has one directory.
    for (const char* bad : {"", "a/b", "%41", "%2", "%zz", "..", "%2f"}) {
        std::string back;
        EXPECT_FALSE(DecodeDeviceName(bad, back)) << bad;
    }
    // A pty and a tcp:// port keep their names.
    EXPECT_EQ(StableDeviceName("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(StableDeviceName("tcp://127.0.0.1:4001"), "tcp://127.0.0.1:4001");
}

// Each test keeps its sets and log in a temporary directory of its own. The failure list is
// static, so the callback needs no capture, and SetUp has to empty it because it outlives the
// single test.
class SetsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetsUseDirectory(dir.path().toStdString(), "unit");
        SetsUseDevice("/dev/pts/77");
        failures.clear();
        SetsOnFailure([](std::string_view t) { failures.emplace_back(t); });
    }
    void TearDown() override
    {
        // Flushed while the directory is still there and the failure callback is still set.
        SetsFlush();
        SetsOnFailure(nullptr);
        SetsUseDirectory("", "");
    }
    QTemporaryDir dir;
    static inline std::vector<std::string> failures;
};

TEST_F(SetsStore, KeepsTheNewest200SetsOfADevice)
{
    ParameterSet s{};
    SetParameterDefaults(s);
    // Ids count from 1, and power carries the same number. With 200 kept, 205 sets push out ids 1
    // to 5, so the oldest left is 6 and the newest 205.
    for (int i = 1; i <= kSetsKept + 5; ++i) {
        s.power = static_cast<uint16_t>(i);
        EXPECT_EQ(KeepSet(SetEvent::Get, Memory::Ram, s, "ok"), i);
    }
    const std::vector<SetEntry> entries = ReadSetEntries("/dev/pts/77");
    ASSERT_EQ(entries.size(), static_cast<size_t>(kSetsKept));
    EXPECT_EQ(entries.front().id, 6);
    EXPECT_EQ(entries.back().id, kSetsKept + 5);
    EXPECT_EQ(entries.back().set.power, kSetsKept + 5);
    EXPECT_EQ(entries.back().event, "GET");
    EXPECT_EQ(entries.back().memory, "RAM");
    SetEntry gone;
    EXPECT_FALSE(ReadSetEntry("/dev/pts/77", 5, gone));
    EXPECT_TRUE(failures.empty());
    // A later run goes on after the newest id.
    SetsUseDirectory(dir.path().toStdString(), "unit");
    SetsUseDevice("/dev/pts/77");
    EXPECT_EQ(KeepSet(SetEvent::Get, Memory::Ram, s), kSetsKept + 6);
}

TEST_F(SetsStore, AnEepromWriteIsWhatAReplacedSensorIsHeldAgainst)
{
    ParameterSet written{};
    SetParameterDefaults(written);
    written.power = 640;
    written.average = 4;
    // The written set differs from the defaults in power and average, which are the "2 fields" of
    // the text below.
    NoteParameterWrite("SEND", Memory::Eeprom, std::nullopt, &written, written, true, "verified");
    SetsFlush();
    ParameterSet fresh{};
    SetParameterDefaults(fresh);
    const std::string text = ReplacedSensorText(fresh);
    // The expected text stops after the first two digits of the year, so the check does not depend
    // on the day it runs.
    EXPECT_TRUE(text.starts_with("This sensor's RAM differs from the set written to /dev/pts/77 on 20")) << text;
    EXPECT_TRUE(text.ends_with(" in 2 fields: Sensor > Parameter history")) << text;
    EXPECT_EQ(ReplacedSensorText(written), "");
    // The same from the files alone, as the next run finds it.
    SetsUseDirectory(dir.path().toStdString(), "unit");
    SetsUseDevice("/dev/pts/77");
    EXPECT_EQ(ReplacedSensorText(fresh), text);
}

TEST_F(SetsStore, ALogLineCutByAKillIsSkippedWithANote)
{
    Receipt r;
    r.operation = "RESET";
    r.target = "analog output max/min";
    r.outcome = "Reset of analog-output Max/Min OK!";
    LogReceipt(r);
    LogReceipt(r);
    SetsFlush();
    const std::string path = LogPath(dir.path().toStdString());
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        // An unfinished record without a newline, as a program killed in the middle of writing
        // would leave it.
        f.write("{\"time\": \"2027-01-0");
    }
    LogRead read = ReadLog(dir.path().toStdString(), "", "");
    // Both whole receipts survive, and the broken line gives a note instead of making the read
    // fail.
    EXPECT_EQ(read.receipts.size(), 2u);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("cut"), std::string::npos) << read.notes[0];
    // The next receipt starts a line of its own: it is read, the cut one stays skipped.
    LogReceipt(r);
    read = ReadLog(dir.path().toStdString(), "", "/dev/pts/77");
    EXPECT_EQ(read.receipts.size(), 3u);
    EXPECT_EQ(read.notes.size(), 1u);
    EXPECT_EQ(read.receipts.back()["operation"].toString(), "RESET");
    // The receipt never set a verification result, and the log must keep that apart from a
    // verification that failed.
    EXPECT_TRUE(read.receipts.back()["verified"].isNull());
    EXPECT_EQ(ReadLog(dir.path().toStdString(), "2999", "").receipts.size(), 0u);
}

TEST_F(SetsStore, AFailedWriteIsSaidOnceAndNeverStopsTheCaller)
{
    {
        // A plain file takes the name that the history needs for its directory. This makes the
        // write fail without relying on permissions, which would not stop a root user.
        QFile blocker(dir.filePath("sets"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ParameterSet s{};
    SetParameterDefaults(s);
    for (int i = 0; i < 3; ++i)
        KeepSet(SetEvent::Get, Memory::Ram, s);
    SetsFlush();
    // All three KeepSet calls run into the same obstacle, but it is reported once. The flush comes
    // first so that no failure is still outstanding when they are counted.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("Parameter history not kept: ")) << failures[0];
}

} // namespace
