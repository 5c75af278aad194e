// The linearisation table from a file into the sensor's X-FLASH: table words, request bytes,
// progress display, refused files and unanswered requests.
#include "fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "link/parafile.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "xflash_table.h"

namespace {

class XflashTest : public SensorTest {
protected:
    // In the test's own directory: tests run side by side (ctest -j) write the same names.
    std::string TempPath(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    std::string WriteNumberFile(const std::string& name, int count, int extra = 0) const
    {
        const std::string path = TempPath(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < count; ++i)
            out << FileValue(i) << (i % 8 == 7 ? "\r\n" : " ");
        for (int i = 0; i < extra; ++i)
            out << 1 << "\n";
        return path;
    }

    void SetUp() override
    {
        SensorTest::SetUp();
        RegisterCallbacks(XflashCallbacks());
        Reset();
    }

    // Panel, display and table as before any write; a sensor of the full-table variant.
    void Reset()
    {
        TakePopupCalls();
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
        SetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, 1);
        DeleteGraphPlot(pPA, PANEL_BARGRAPH);
        SetCtrlVal(pPA, PANEL_ANAMAX, 0);
        ccdvirtpixel = ccdsubpixel = 4096;
        hwtype = 20650;
        linArray.fill(0x1234);
    }

    // The write button's commit with `path` chosen in the dialog (empty: cancelled).
    void CommitWrite(const std::string& path)
    {
        if (!path.empty())
            QueuePopupAnswer(1, path);
        CC_WriteXFLASH(pCalib, CALIB_XFLASH_WRITE, Event::Commit, nullptr, 0, 0);
    }

    // After a whole write the button is dimmed and the note hidden.
    void ExpectPanelAfterWrite()
    {
        EXPECT_TRUE(Dimmed(pCalib, CALIB_XFLASH_WRITE));
        int visible = 1;
        GetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, visible);
        EXPECT_EQ(visible, 0);
    }
    // Nothing sent (no file chosen, or the file refused) or the table not confirmed whole: no
    // dead end, the button still works.
    void ExpectWriteStillUsable()
    {
        EXPECT_FALSE(Dimmed(pCalib, CALIB_XFLASH_WRITE));
        int visible = 0;
        GetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, visible);
        EXPECT_EQ(visible, 1);
    }

    // Entries of the table whose word in the sensor's X-FLASH differs from the file's.
    std::vector<int> WrongEntries(int tableSize) const { return WrongTableEntries(*sensor, tableSize); }

    QTemporaryDir dir;

    PlotInfo LastBar() const
    {
        const auto plots = GetGraphPlots(pPA, PANEL_BARGRAPH);
        return plots.empty() ? PlotInfo{PlotKind::XY, {}, {}, -1, -1} : plots.back();
    }

    int ShownIndex() const
    {
        int n = -1;
        GetCtrlVal(pPA, PANEL_ANAMAX, n);
        return n;
    }
};

struct TableCase {
    uint16_t hwtype;
    int tableSize;
    const char* lastStatus;
    double barRight;
    int barColor;
};

TEST_F(XflashTest, WholeTableFromFileIntoThePages)
{
    const TableCase cases[] = {
        {20650, 2048, "X-FLASH Data successfully written!", 4096, MakeColor(160, 160, 160)},
        {400, 1024, "X-FLASH-write OK: PAGE5 ...", 1016, VAL_GREEN},
    };
    ASSERT_TRUE(StartSensor());
    int clears = 0, writes = 0;
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.hwtype);
        Reset();
        hwtype = c.hwtype;
        // Numbers beyond the table size are not read.
        const std::string path = WriteNumberFile("XF-LINEAR.DAT", c.tableSize, 5000);
        CommitWrite(path);

        EXPECT_EQ(file_name, path);
        const auto calls = TakePopupCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, PopupKind::FileSelect);
        EXPECT_EQ(calls[0].title, "K-VEM-NX-Series-Linearisation-File");
        EXPECT_EQ(calls[0].text, "XF-LINEAR.DAT");

        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), clears += 1);
        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), writes += c.tableSize / 8);
        EXPECT_TRUE(WrongEntries(c.tableSize).empty());
        for (int page = 2 + c.tableSize / 256; page <= 9; ++page)
            EXPECT_EQ(sensor->xflashPage(page)[0], 0xFFFF) << "page " << page << " stays erased";
        EXPECT_EQ(linArray[0], 31767);  // file value -1000
        EXPECT_EQ(linArray[1000], 0x7FFF); // file value 0

        EXPECT_EQ(StatusLine(), c.lastStatus);
        EXPECT_EQ(ShownIndex(), c.tableSize - 8);
        const PlotInfo bar = LastBar();
        EXPECT_EQ(bar.kind, PlotKind::Rectangle);
        EXPECT_EQ(bar.x, (std::vector<double>{1.0, c.barRight}));
        EXPECT_EQ(bar.y, (std::vector<double>{0.0, 1.0}));
        EXPECT_EQ(bar.color, c.barColor);
        EXPECT_EQ(bar.fillColor, c.barColor);
        ExpectPanelAfterWrite();
    }
}

TEST_F(XflashTest, WriteRequestBytesAndPagesOutsideTheTable)
{
    ASSERT_TRUE(StartSensor());
    for (size_t i = 0; i < linArray.size(); ++i)
        linArray[i] = static_cast<uint16_t>(0x0100 * (i % 256) + i / 256);
    szWriteBuf.fill(0xEE);
    ASSERT_TRUE(WriteXFLASH(0, 3));

    const std::vector<uint8_t> head = {0x00, 0x55, 0x00, 0x66, 0x00, 0x00, 0x00, 0x03,
                                       0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01,
                                       0x04, 0x01, 0x05, 0x01, 0x06, 0x01, 0x07, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(szWriteBuf.begin(), szWriteBuf.begin() + 24), head);
    // The last six data words are left as the previous request had them.
    EXPECT_EQ(std::vector<uint8_t>(szWriteBuf.begin() + 24, szWriteBuf.begin() + 36), std::vector<uint8_t>(12, 0xEE));
    EXPECT_EQ(StatusLine(), "X-FLASH-write OK: PAGE3 ...");
    EXPECT_EQ(ShownIndex(), 256);

    ASSERT_TRUE(WriteXFLASH(248, 9));
    EXPECT_EQ(ShownIndex(), 2040);
    EXPECT_EQ(sensor->xflashPage(9)[255], linArray[2047]);

    // Page 10, page 1 or an offset past the page would address words outside the table.
    for (auto [offset, page] : {std::pair{0, 10}, std::pair{0, 1}, std::pair{256, 2}, std::pair{0xFFFF, 9}})
        EXPECT_FALSE(WriteXFLASH(uint16_t(offset), uint16_t(page)));
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 2);
}

TEST_F(XflashTest, RefusedFilesSendNothingAndLeaveTheTable)
{
    ASSERT_TRUE(StartSensor());
    const std::string binary = TempPath("binary.dat");
    {
        std::ofstream out(binary, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 70000; ++i)
            out.put(static_cast<char>((i * 37 + 11) % 256));
    }
    struct Case {
        const char* what;
        std::string path; // empty: dialog cancelled
        uint16_t hwtype;
        bool tooFew;      // else any negative reader result, or 1 when cancelled
        const char* status; // the status line afterwards: why the file was refused
    };
    const Case cases[] = {
        {"cancelled", "", 20650, false, "before"},
        {"one number short", WriteNumberFile("short.dat", 2047), 20650, true,
         "X-FLASH file refused: 2047 numbers, 2048 needed"},
        {"half table for a full-table sensor", WriteNumberFile("half.dat", 1024), 20650, true,
         "X-FLASH file refused: 1024 numbers, 2048 needed"},
        {"one short on variant 400", WriteNumberFile("short400.dat", 1023), 400, true,
         "X-FLASH file refused: 1023 numbers, 1024 needed"},
        {"binary", binary, 20650, false, "X-FLASH file refused: no numbers in it"},
        {"missing", TempPath("none.dat"), 20650, false,
         "X-FLASH file refused: file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        hwtype = c.hwtype;
        CommitWrite(c.path);
        ExpectWriteStillUsable();
        EXPECT_TRUE(std::all_of(linArray.begin(), linArray.end(), [](uint16_t w) { return w == 0x1234; }));
        EXPECT_TRUE(GetGraphPlots(pPA, PANEL_BARGRAPH).empty());

        if (!c.path.empty())
            QueuePopupAnswer(1, c.path);
        SetCtrlVal(pPA, PANEL_STATUS, "before");
        const int result = ReadLinDataFromFile();
        EXPECT_EQ(StatusLine(), c.status);
        if (c.path.empty())
            EXPECT_EQ(result, 1);
        else if (c.tooFew)
            EXPECT_EQ(result, LINFILE_ERR_TOO_FEW);
        else
            EXPECT_LT(result, 0);
    }
    EXPECT_EQ(sensor->totalRequests(), 0);
}

// A person cancels the file dialog, then clicks again and picks the file: the table is written.
TEST_F(XflashTest, CancelledDialogThenAClickWithTheFileWrites)
{
    ASSERT_TRUE(StartSensor());
    DisplayPanel(pPA);
    DisplayPanel(pCalib);
    QWidget* button = GetCtrlInputWidget(pCalib, CALIB_XFLASH_WRITE);
    QTest::mouseClick(button, Qt::LeftButton); // the responder answers: cancelled
    ASSERT_EQ(TakePopupCalls().size(), 1u);
    ExpectWriteStillUsable();
    EXPECT_EQ(sensor->totalRequests(), 0);

    QueuePopupAnswer(1, WriteNumberFile("XF-LINEAR.DAT", 2048));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 256);
    EXPECT_TRUE(WrongEntries(2048).empty());
    EXPECT_EQ(StatusLine(), "X-FLASH Data successfully written!");
    ExpectPanelAfterWrite();
    HidePanel(pCalib);
}

TEST_F(XflashTest, UnansweredClearAndWriteDoNotEndOnSuccess)
{
    ASSERT_TRUE(StartSensor());
    sensor->setFault(CMD_XFLASH_CLEAR, sim::Fault{sim::FaultKind::Silent, 0.0, 4, 1});
    // One write in the middle of the upload goes unanswered.
    std::atomic<bool> done{false};
    std::thread silencer([&] {
        while (!done && sensor->requestCount(CMD_XFLASH_WRITE) < 100)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        sensor->setFault(CMD_XFLASH_WRITE, sim::Fault{sim::FaultKind::Silent, 0.0, 4, 1});
    });
    CommitWrite(WriteNumberFile("XF-LINEAR.DAT", 2048));
    done = true;
    silencer.join();

    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 256); // the sequence went on
    EXPECT_EQ(StatusLine(), "X-FLASH not cleared, partly written: 255 of 256 writes confirmed - write it again");
    const PlotInfo bar = LastBar();
    EXPECT_EQ(bar.x, (std::vector<double>{1.0, 4096.0}));
    EXPECT_EQ(bar.color, VAL_RED);
    ExpectWriteStillUsable();
}

// The answer to a write names the page and the offset the sensor wrote; an answer naming the
// right page at another offset, or the right offset on another page, is no confirmation.
TEST_F(XflashTest, AWriteIsConfirmedByItsPageAndItsOffset)
{
    struct Case {
        const char* what;
        uint16_t offset, page; // what the answer to the write of page 4, offset 128 names
    };
    const Case cases[] = {{"another offset", 120, 4}, {"another page", 128, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(StartScripted([c](const std::vector<uint8_t>& req) {
            const auto word = [&](size_t at) { return static_cast<uint16_t>(req[at] << 8 | req[at + 1]); };
            const uint16_t code = word(2), offset = word(4), page = word(6);
            if (code != CMD_XFLASH_WRITE)
                return std::vector<Chunk>{{Frame(0x0055, code, {0})}};
            const bool odd = page == 4 && offset == 128;
            // Argument word, then the offset and the page written.
            return std::vector<Chunk>{{Frame(0x0055, code, {offset, odd ? c.offset : offset, odd ? c.page : page})}};
        }));
        DisplayPanel(pPA);
        DisplayPanel(pCalib);
        QueuePopupAnswer(1, WriteNumberFile("XF-LINEAR.DAT", 2048));
        QTest::mouseClick(GetCtrlInputWidget(pCalib, CALIB_XFLASH_WRITE), Qt::LeftButton);
        EXPECT_EQ(line->requests().size(), 1u + 256u);
        EXPECT_EQ(StatusLine(), "X-FLASH partly written: 255 of 256 writes confirmed - write it again");
        ExpectWriteStillUsable();
        HidePanel(pCalib);
        CloseCom(1);
        line.reset();
    }
}

TEST_F(XflashTest, ResetDisplayClearsTheBarGraph)
{
    ccdsubpixel = 3072;
    PlotRectangle(pPA, PANEL_BARGRAPH, 1.0, 0.0, 500.0, 1.0, VAL_GREEN, VAL_GREEN);
    CC_ReadXFLASH(pCalib, CALIB_XFLASH_READ, Event::RightClick, nullptr, 0, 0);
    EXPECT_EQ(GetGraphPlots(pPA, PANEL_BARGRAPH).size(), 1u); // only the commit acts
    CC_ReadXFLASH(pCalib, CALIB_XFLASH_READ, Event::Commit, nullptr, 0, 0);
    EXPECT_TRUE(GetGraphPlots(pPA, PANEL_BARGRAPH).empty());
    double lo = 0, hi = 0;
    GetAxisRange(pPA, PANEL_BARGRAPH, Axis::X, lo, hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 3072.0);
}

} // namespace
