// Event loop, pop-up responder and the file helpers.
#include "platform/ui.h"
#include "platform/ui_testing.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Shared by the nested wait and the loop test, which clears it first because it outlives a single
// test.
std::vector<std::string> trail;

// Stands for a callback that pumps events itself. The zero timer can fire only once
// ProcessSystemEvents runs, so the quit arrives while this inner loop is active. QuitRequested
// then ends the inner loop, and the value 7 is left for the outer RunUserInterface to return.
void NestedWait()
{
    trail.push_back("wait begins");
    QTimer::singleShot(0, [] { QuitUserInterface(7); });
    while (!QuitRequested())
        ProcessSystemEvents();
    trail.push_back("wait unwinds");
}

// Written in binary so that carriage returns and zero bytes reach the reader unaltered. The stream
// is a temporary, closed at the end of its statement, so the content is complete before the path
// is handed out.
std::filesystem::path TempFile(const std::string& name, const std::string& content)
{
    // Of this process alone: the same test may run in another process at once (ctest -j).
    const auto p = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(UiLoop, QuitFromANestedWaitReturnsAfterItUnwinds)
{
    trail.clear();
    // Queued before the loop starts, so it runs inside RunUserInterface, which must not return
    // before this whole callback has.
    QTimer::singleShot(0, [] {
        NestedWait();
        trail.push_back("callback returns");
    });
    EXPECT_EQ(RunUserInterface(), 7);
    EXPECT_EQ(trail, (std::vector<std::string>{"wait begins", "wait unwinds", "callback returns"}));

    QuitUserInterface(3); // asked before the loop runs: it returns at once
    EXPECT_EQ(RunUserInterface(), 3);
}

TEST(UiLoop, PumpDeliversPostedWorkAndDelayWaits)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ProcessSystemEvents();
    EXPECT_TRUE(fired);
    const double t0 = Timer();
    Delay(0.05);
    EXPECT_GE(Timer() - t0, 0.05);
}

TEST(UiPopups, ResponderRecordsCallsAndAnswersInOrder)
{
    PopupResponderEnable(true);
    // Drops calls left by earlier tests, so that the count of five below is this test's own.
    TakePopupCalls();
    QueuePopupAnswer(1);
    QueuePopupAnswer(1, "/tmp/x.dat");
    EXPECT_EQ(ConfirmPopup("Q", "sure?"), 1);
    std::string path;
    EXPECT_EQ(FileSelectPopup("", "XF-LINEAR.DAT", "*.dat", "Pick", FileButton::Load, false, true, true, true, path), 1);
    EXPECT_EQ(path, "/tmp/x.dat");
    EXPECT_EQ(ConfirmPopup("Q", "again?"), 0);  // defaults once the queue is empty
    EXPECT_EQ(MessagePopup("M", "text"), 1);
    path.clear();
    EXPECT_EQ(FileSelectPopup("", "a", "*", "T", FileButton::Save, false, false, true, true, path), 0);
    EXPECT_TRUE(path.empty());
    // In order: confirm, file select, confirm, message, file select. Calls answered by default are
    // recorded like those answered from the queue.
    const auto calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].kind, PopupKind::FileSelect);
    EXPECT_EQ(calls[1].text, "XF-LINEAR.DAT");
    EXPECT_EQ(calls[3].text, "text");
    PopupResponderEnable(false);
}

TEST(UiFiles, FileToArrayReadsNumbersWithinTheArray)
{
    // A negative number wraps modulo 2^32, so -5 is expected as 4294967291. The content with a
    // zero byte is given its length of 5, since a plain literal would end at that byte and repeat
    // the empty case.
    const struct {
        std::string content;
        size_t room;
        int expected;
        std::vector<uint32_t> values;
    } cases[] = {
        {"1 2\r\n3\n", 8, 3, {1, 2, 3}},
        {"\t10\r\n\r\n20", 8, 2, {10, 20}},
        {"1 2 3 4 5", 2, 2, {1, 2}},                 // never past the array
        {"-5 4294967295", 4, 2, {0xFFFFFFFBu, 4294967295u}},
        {"7 4294967296 8", 4, 1, {7}},             // out of range ends the list
        {"12 x 13", 4, 1, {12}},
        {"abc", 4, UIE_BAD_VALUE_TYPE, {}},
        {std::string("\x00\xff\x01 9", 5), 4, UIE_BAD_VALUE_TYPE, {}},
        {"", 4, UIE_BAD_VALUE_TYPE, {}},
    };
    for (const auto& c : cases) {
        const auto p = TempFile("ui_fta.txt", c.content);
        // The vector's size is the limit the reader must keep to. The filler is none of the
        // expected values, so an element never written fails the comparison.
        std::vector<uint32_t> out(c.room, 0xDEAD);
        EXPECT_EQ(FileToArray(p.string(), out), c.expected) << c.content;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(out[i], c.values[i]) << c.content;
    }
    std::vector<uint32_t> out(4);
    EXPECT_EQ(FileToArray("/nonexistent/x.dat", out), UIE_FILE_NOT_FOUND);
}

TEST(UiFiles, FileToArrayStaysBoundedOnAHugeNumber)
{
    // 1,048,576 digits overflow the first value, so the list ends before anything is stored. The 1
    // behind it must not be picked up, and the result is an error, not a count.
    const auto p = TempFile("ui_fta_long.txt", std::string(1 << 20, '9') + " 1");
    std::vector<uint32_t> out(4);
    EXPECT_EQ(FileToArray(p.string(), out), UIE_BAD_VALUE_TYPE);
}

TEST(UiFiles, ArrayToFileWritesCrLfLinesAndReplacesTheFile)
{
    // The old 28 bytes outlast the new 22, so a write without truncation would leave a tail for
    // ReadAll to show.
    const auto p = TempFile("ui_atf.dat", "old content that is longer\r\n");
    const std::vector<uint32_t> values{0, 65535, 4294967295u};
    EXPECT_EQ(ArrayToFile(p.string(), values), 0);
    EXPECT_EQ(ReadAll(p), "0\r\n65535\r\n4294967295\r\n");
    std::vector<uint32_t> back(3);
    EXPECT_EQ(FileToArray(p.string(), back), 3);
    EXPECT_EQ(back, values);
    EXPECT_LT(ArrayToFile("/nonexistent/dir/x.dat", values), 0);
}

TEST(UiFiles, PathsAndFileInfo)
{
    std::string path;
    MakePathname("dir", "f.ini", path);
    EXPECT_EQ(path.substr(0, 3), "dir");
    EXPECT_EQ(path.substr(4), "f.ini");
    // 3 + 1 + 5: exactly one separator is put between the parts, whichever character it is.
    EXPECT_EQ(path.size(), 9u);
    // Starts at a value no file can have, so a size left unset is noticed.
    long size = -1;
    const auto p = TempFile("ui_info.txt", "12345");
    // Here 1 means found and 0 absent, unlike the neighbouring calls, where 0 is success.
    EXPECT_EQ(GetFileInfo(p.string(), size), 1);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(GetFileInfo("/nonexistent/x", size), 0);
    EXPECT_EQ(SetFileAttrs(p.string(), -1, -1, 1, -1), 0);
    std::string dir;
    EXPECT_EQ(GetProjectDir(dir), 0);
    EXPECT_FALSE(dir.empty());
}
