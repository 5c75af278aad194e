// The main window's menu bar, its entries driven through the real QActions, the exports they
// write, and the key shortcuts of the command buttons pressed on the window.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <charconv>
#include <cmath>

#include "app/appini.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "app/menubar.h"
#include "app/portlist.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "menu_path.h"
#include "program_panels.h"
#include "views/panelmap.h"

namespace {

// Takes the whole file as raw bytes, so line ends stay as written and PDF data passes unchanged. A
// file that cannot be opened gives an empty string, the same as an empty file, so searches for
// expected text in it fail.
std::string ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Reads the file anew on each call. The header counts as a row, so n recorded frames give n + 1
// rows.
auto Csv(const QString& path) { return ReadCsvRows(path); }

// Loads the panels through the base fixture, adds the menu bar and gives each test a temporary
// folder of its own for exports. Tests queue the answers of the dialogs first, then trigger an
// entry, then look at the status line and the file written.
class MenuBar : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // A fatal failure in the base set-up ends just that function, not this one, so it has to
        // be asked for here before the menu is built on panels that may not be loaded.
        if (HasFatalFailure())
            return;
        InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
        ASSERT_TRUE(dir.isValid());
        // Empties the list of dialogs noted so far, so that a test which counts dialogs or looks
        // at the first one starts from none.
        TakePopupCalls();
        CopyText(szSoftName, "DRAV-Vovov"); // what InitVars sets
        CopyText(szSoftVersion, "Version 3.22");
    }
    // A test that ends early can leave a recording open. It is stopped here, before the fixture's
    // folder and the file in it go and before the next test starts.
    void TearDown() override { RecordStop(); }

    // Only builds the path. Nothing is created, so a test can also use it for a file that must not
    // exist afterwards.
    QString File(const char* name) const { return dir.filePath(name); }
    // The next file dialog answers with this new file.
    void Answer(const QString& path) { QueuePopupAnswer(2, path.toStdString()); }

    // Removes the folder and its contents when the fixture object is destroyed, which comes after
    // TearDown.
    QTemporaryDir dir;
};

// The menu bar adds its height to the window and takes none from the panel: the panel's size and
// coordinates are those without a bar, and the window is higher by exactly the bar.
TEST_F(MenuBar, SitsAboveTheControlsAndThePanelKeepsItsSize)
{
    QWidget* win = PanelWindow(pPA);
    auto* bar = win->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    DisplayPanel(pPA);
    // Pending show and layout events must run first; before them the bar may not have its final
    // height, on which the checks below are built.
    QApplication::processEvents();
    const int barHeight = bar->height();
    EXPECT_GT(barHeight, 10);

    // The second pass makes the panel a different size and restores it, so the restore has to
    // allow for the bar as the loading did.
    for (bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "after the right double-click restore" : "as loaded");
        if (restored) {
            SetPanelSize(pPA, 300, 400);
            FireEvent(pPA, 0, Event::RightDoubleClick);
            QApplication::processEvents();
        }
        int width = 0, height = 0;
        GetPanelAttribute(pPA, PanelAttr::Width, width);
        GetPanelAttribute(pPA, PanelAttr::Height, height);
        EXPECT_EQ(width, 780);
        EXPECT_EQ(height, 548);
        // The panel's height leaves the bar out and the Qt window's height includes it: with a bar
        // of 22 pixels the window is 570 high.
        EXPECT_EQ(win->height(), 548 + barHeight);

        // Controls keep their panel coordinates and stand below the bar, the status line
        // still inside the window.
        int top = 0, left = 0, h = 0, w = 0;
        GetCtrlBoundingRect(pPA, PANEL_RUN, top, left, h, w);
        EXPECT_EQ(top, 8);
        QPushButton* run = nullptr;
        // The button is looked up by its label among the real widgets, because the panel's own
        // coordinates cannot show where the bar has pushed it.
        for (auto* b : win->findChildren<QPushButton*>())
            if (b->text() == "RUN")
                run = b;
        ASSERT_NE(run, nullptr);
        // Panel coordinates count from below the bar: with a bar of 22 pixels, RUN at panel top 8
        // stands at 30 in the window.
        EXPECT_EQ(run->mapTo(win, QPoint(0, 0)).y(), barHeight + 8);
        GetCtrlBoundingRect(pPA, PANEL_STATUS, top, left, h, w);
        // The status line's lower edge is top + h in the panel, so the bar's height is added
        // before it is compared with the window.
        EXPECT_LE(barHeight + top + h, win->height());
    }
}

TEST_F(MenuBar, HoldsFileSensorAndHelpEntries)
{
    // Each list is a path from the menu's title down to the entry, written without the & that
    // marks the access key in a title.
    const QStringList entries[] = {
        {"File", "Record..."},
        {"File", "Export", "Video Profile as CSV..."},
        {"File", "Export", "Roll Graph as Image..."},
        {"File", "Export", "Video Graph as Image..."},
        {"File", "Export", "Bar Graph as Image..."},
        {"File", "Export", "Parameter File..."},
        {"File", "Export", "Parameter Summary..."},
        {"File", "Quit"},
        {"Sensor", "Connect..."},
        {"Sensor", "Scan..."},
        {"Help", "DRAV-Vovov Help"},
        {"Help", "About DRAV-Vovov"},
    };
    for (const QStringList& e : entries)
        EXPECT_NE(MenuEntry(e), nullptr) << e.join(" > ").toStdString();
    EXPECT_EQ(MenuEntry({"File", "Record..."})->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(MenuEntry({"File", "Quit"})->shortcut(), QKeySequence("Ctrl+Q"));
}

// One entry is both start and stop. Its tick, the status line and the corner of the menu bar must
// agree with Recording() after a cancelled start, a start and a stop.
TEST_F(MenuBar, RecordStartsAndStopsAndShowsWhereItRecords)
{
    QueuePopupAnswer(0); // cancelled
    TriggerEntry({"File", "Record..."});
    EXPECT_FALSE(Recording());
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Recording not started!");
    // Triggering a checkable action flips its tick by itself, so after a cancelled dialog the
    // program has to take the tick back.
    EXPECT_FALSE(MenuEntry({"File", "Record..."})->isChecked());

    const QString path = File("stream.csv");
    Answer(path);
    TriggerEntry({"File", "Record..."});
    ASSERT_TRUE(Recording());
    EXPECT_TRUE(MenuEntry({"File", "Record..."})->isChecked());
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Recording to " + path.toStdString());
    // The corner text holds both the row count and the path, so it is searched for each part
    // instead of compared whole.
    std::string corner;
    GetMenuBarStatus(mainMenuBar, corner);
    EXPECT_NE(corner.find("REC 0 rows"), std::string::npos) << corner;
    EXPECT_NE(corner.find(path.toStdString()), std::string::npos) << corner;

    for (int i = 0; i < 3; ++i)
        RecordFrame();
    // The count in the corner is read after the flush, when the three frames must have been
    // counted.
    RecordFlush();
    GetMenuBarStatus(mainMenuBar, corner);
    EXPECT_NE(corner.find("REC 3 rows"), std::string::npos) << corner;

    // No file is queued this time: the entry is ticked, so triggering it ends the recording and
    // reports the number of rows.
    TriggerEntry({"File", "Record..."});
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(MenuEntry({"File", "Record..."})->isChecked());
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Recording stopped: 3 rows in " + path.toStdString());
    // Three frames and the header make four rows; the header is not part of the count in the
    // status line.
    EXPECT_EQ(Csv(path).size(), 4u);
    EXPECT_EQ(Csv(path)[0][0], "time (ISO 8601)");
}

// Fills the x axis and the five curves with differing patterns, exports them and compares each
// cell with its buffer, so a swapped column, a lost digit or a wrong sign shows.
TEST_F(MenuBar, ExportedVideoProfileReadsBackEqualToTheBuffers)
{
    for (size_t i = 0; i < 256; ++i) {
        // The first four values are negative, from -0.333 at i = 0 to about -0.033 at i = 3. None
        // is exactly zero, which the parsing below relies on.
        xArray[i] = 0.1 * double(i) - 1.0 / 3.0; // decimals without an exact binary form, negatives
        adcbuf[i] = uint16_t(i * 257);           // 0 to 65535
        thdArray[i] = uint16_t(65535 - i);
        // Jumps between the two ends of the 16-bit range from one pixel to the next, so a row
        // shifted by one would show.
        thdArrayDYN[i] = uint16_t(i % 2 ? 65535 : 0);
        thdArrayEE[i] = uint16_t(i * 7);
        // These values lie above 32767 and would come out negative if the export handled them as
        // signed 16-bit numbers.
        thdArrayVLIMIT[i] = uint16_t(32768 + i);
    }
    const QString path = File("video.csv");
    Answer(path);
    TriggerEntry({"File", "Export", "Video Profile as CSV..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Video profile exported to " + path.toStdString());

    const auto rows = Csv(path);
    // One header row and 256 pixels. The assertion also keeps rows[i + 1] below within bounds.
    ASSERT_EQ(rows.size(), 257u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"x (px)", "video (ADC)", "threshold fixed (ADC)",
                                                 "threshold auto (ADC)", "threshold stored (ADC)",
                                                 "video low limit (ADC)"}));
    // The order is that of the header's columns after x; pointers avoid copying the arrays.
    const std::array<const std::array<uint16_t, 256>*, 5> curves = {&adcbuf, &thdArray, &thdArrayDYN, &thdArrayEE,
                                                                    &thdArrayVLIMIT};
    for (size_t i = 0; i < 256; ++i) {
        const auto& r = rows[i + 1];
        ASSERT_EQ(r.size(), 6u) << i;
        double x = 0;
        // from_chars does not depend on the locale, so the cell must hold a decimal point. If a
        // cell cannot be parsed, x stays 0, which no xArray entry equals, and the comparison
        // fails.
        std::from_chars(r[0].data(), r[0].data() + r[0].size(), x);
        // Compared without a tolerance: the export must write enough digits for the same double to
        // come back.
        EXPECT_EQ(x, xArray[i]) << i;
        // Column 0 is x, so curve c stands in column c + 1.
        for (size_t c = 0; c < curves.size(); ++c)
            EXPECT_EQ(std::stoul(r[c + 1]), (*curves[c])[i]) << i << " curve " << c;
    }
}

// The Sensor menu's two options: each item toggles its option, and the settings file carries
// the option only while it is on (a file of the defaults stays as it was).
QByteArray ReadAll(const std::string& path)
{
    // The argument's type picks the overload: a std::string path comes here and gives a
    // QByteArray, a QString path goes to the one above and gives a std::string.
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(MenuBar, SensorOptionsToggleAndAreRememberedOnlyWhenOn)
{
    struct Option {
        const char* item;
        bool* value;
        const char* key;
    };
    // The pointers lead to the program's own option variables. The keys include the line end, so
    // the value must be exactly 1 and end the line.
    const Option options[] = {{"Verify after SEND", &verifyAfterSend, "Verify after SEND = 1\r\n"},
                              {"Resume streams after a time-out", &resumeStreams, "Resume streams = 1\r\n"}};
    const std::string path = File("DRAV-Vovov.ini").toStdString();
    for (const Option& o : options) {
        SCOPED_TRACE(o.item);
        // Toggling proves something only from a known state, so the test stops here if the option
        // is already on.
        ASSERT_FALSE(*o.value);
        TriggerEntry({"Sensor", o.item});
        EXPECT_TRUE(*o.value);
        WriteAppVarToIniFile(&parameter, path);
        EXPECT_TRUE(ReadAll(path).contains(o.key));
        *o.value = false;
        // The option was cleared just before, so it can be on afterwards only because the file
        // turned it on.
        ReadAppVarFromIniFile(&parameter, path);
        EXPECT_TRUE(*o.value); // read back at the next start
        TriggerEntry({"Sensor", o.item});
        EXPECT_FALSE(*o.value);
        WriteAppVarToIniFile(&parameter, path);
        // Once off, the whole line must be gone; a line with the value 0 would differ from a file
        // of the defaults.
        EXPECT_FALSE(ReadAll(path).contains(o.key));
    }
}

// An export replaces regular files only: a device, FIFO or directory chosen is left alone.
TEST_F(MenuBar, ExportsGoOnlyOverRegularFiles)
{
    const QString fifo = File("fifo"), fifoPng = File("graph.png");
    // Opening a FIFO for writing normally waits until something reads from it, and nothing does
    // here. An export that opened its target before checking its type would hang this test.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifoPng.toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QStringList entry;
        QString path;
        std::string status;
    };
    const Case cases[] = {
        {{"File", "Export", "Video Profile as CSV..."}, "/dev/null", "Video profile not exported! /dev/null is a device, not a file"},
        {{"File", "Export", "Parameter Summary..."}, fifo, "Parameter summary not exported! " + fifo.toStdString() + " is a FIFO, not a file"},
        {{"File", "Export", "Roll Graph as Image..."}, File(""), "Graph not exported! "},
        // A name without an image extension gets ".png": that file is checked too.
        {{"File", "Export", "Roll Graph as Image..."}, File("graph"), "Graph not exported! " + fifoPng.toStdString() + " is a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        Answer(c.path);
        TriggerEntry(c.entry);
        // rfind with position 0 is a test for a prefix: the folder case gives just the start of
        // its message, the others the whole text.
        EXPECT_EQ(Text(pPA, PANEL_STATUS).rfind(c.status, 0), 0u) << Text(pPA, PANEL_STATUS);
    }
    // The message alone does not show that the target was spared: the name must still lead to the
    // FIFO, not to a regular file put in its place.
    struct stat st {};
    ASSERT_EQ(::stat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(MenuBar, GraphsExportAsValidPngSvgAndPdf)
{
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    struct Item {
        const char* entry;
        int control;
    } items[] = {{"Roll Graph as Image...", PANEL_ROLLGRAPH},
                 {"Video Graph as Image...", PANEL_VIDEOGRAPH},
                 {"Bar Graph as Image...", PANEL_BARGRAPH}};
    for (const Item& item : items) {
        int h = 0, w = 0;
        GetCtrlAttribute(pPA, item.control, Attr::Height, h);
        GetCtrlAttribute(pPA, item.control, Attr::Width, w);
        // No scale is queued, so the PNG comes out at 1x and must have exactly the control's size
        // in pixels.
        for (const char* ext : {"png", "svg", "pdf"}) {
            SCOPED_TRACE(std::string(item.entry) + " " + ext);
            const QString path = File("graph.") + ext;
            Answer(path);
            TriggerEntry({"File", "Export", item.entry});
            EXPECT_EQ(Text(pPA, PANEL_STATUS), "Graph exported to " + path.toStdString());
            const std::string bytes = ReadAll(path);
            if (std::string(ext) == "png") {
                const QImage img(path);
                ASSERT_FALSE(img.isNull());
                EXPECT_EQ(img.size(), QSize(w, h));
            } else if (std::string(ext) == "svg") {
                EXPECT_TRUE(QSvgRenderer(path).isValid());
            } else {
                // The signature at the start shows the format, and the end marker shows that the
                // file was written to its end.
                EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
                EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
            }
            // All three graphs use the same file names. Without the removal, an export that wrote
            // nothing could pass on the file of the graph before it.
            QFile::remove(path);
        }
    }
    // A name without a known extension becomes a PNG.
    Answer(File("plain"));
    TriggerEntry({"File", "Export", "Bar Graph as Image..."});
    EXPECT_FALSE(QImage(File("plain.png")).isNull());
}

// Each graph offers its own name; a PNG comes at the scale chosen after the file (the first,
// 1x, by default), 300 dpi filling an A4 page's width; a cancelled scale writes nothing.
TEST_F(MenuBar, GraphImagesHaveTheirOwnNamesAndAChosenScale)
{
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    struct Item {
        const char* entry;
        int control;
        const char* name;
    } items[] = {{"Roll Graph as Image...", PANEL_ROLLGRAPH, "DRAV-roll-graph.png"},
                 {"Video Graph as Image...", PANEL_VIDEOGRAPH, "DRAV-video.png"},
                 {"Bar Graph as Image...", PANEL_BARGRAPH, "DRAV-bar-graph.png"}};
    for (const Item& item : items) {
        int w = 0, h = 0;
        GetCtrlAttribute(pPA, item.control, Attr::Width, w);
        GetCtrlAttribute(pPA, item.control, Attr::Height, h);
        // The choice is the position in the scale dialog, counted from 0. The last one has a fixed
        // width of 2480 pixels, with the height in proportion: a graph of 620 x 310 becomes 2480 x
        // 1240. 300 dots per inch are 300 / 0.0254 = 11811 per metre.
        struct Scale {
            int choice;
            QSize size;
            int dotsPerMetre; // 0: not said
        } scales[] = {{0, QSize(w, h), 0},
                      {1, QSize(2 * w, 2 * h), 0},
                      {2, QSize(2480, int(std::lround(h * 2480.0 / w))), 11811}};
        for (const Scale& sc : scales) {
            SCOPED_TRACE(std::string(item.entry) + " scale " + std::to_string(sc.choice));
            const QString path = File("scaled.png");
            Answer(path);
            // The answers are used in the order in which they were queued: first the file, then
            // the scale.
            QueuePopupAnswer(sc.choice);
            // Clears the dialogs noted for earlier exports, so the count below covers this export
            // alone. The answers just queued stay in place.
            TakePopupCalls();
            TriggerEntry({"File", "Export", item.entry});
            const auto calls = TakePopupCalls();
            ASSERT_EQ(calls.size(), 2u);
            // For a file dialog the noted text is the name it offers.
            EXPECT_EQ(calls[0].text, item.name);
            EXPECT_EQ(calls[1].kind, PopupKind::Choice);
            const QImage img(path);
            ASSERT_FALSE(img.isNull()) << Text(pPA, PANEL_STATUS);
            EXPECT_EQ(img.size(), sc.size);
            // Without a resolution of its own, an image may report whatever the image library
            // assumes, so it is checked for the A4 scale alone.
            if (sc.dotsPerMetre)
                EXPECT_EQ(img.dotsPerMeterX(), sc.dotsPerMetre);
            QFile::remove(path);
        }
    }
    Answer(File("cancelled.png"));
    // The file has been chosen by then; cancelling the scale must still leave the disk untouched
    // and report that nothing was exported.
    QueuePopupAnswer(-1);
    TriggerEntry({"File", "Export", "Bar Graph as Image..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Graph not exported!");
    EXPECT_FALSE(QFile::exists(File("cancelled.png")));
}

// A file dialog opens where a file of its kind was chosen last, and the settings file keeps
// that folder for the next start; kinds do not share a folder.
TEST_F(MenuBar, FileDialogsOpenInTheLastFolderOfTheirKind)
{
    QDir(dir.path()).mkpath("images");
    QDir(dir.path()).mkpath("tables");
    const QString images = File("images"), tables = File("tables");
    // The image folder is set through the roll graph and looked for through the bar graph below,
    // so it must belong to images as a kind and not to one entry.
    Answer(images + "/first.png");
    TriggerEntry({"File", "Export", "Roll Graph as Image..."});
    Answer(tables + "/profile.csv");
    TriggerEntry({"File", "Export", "Video Profile as CSV..."});
    TakePopupCalls();

    const std::string ini = File("DRAV-Vovov.ini").toStdString();
    WriteAppVarToIniFile(&parameter, ini);
    // Both folders are cleared in memory after the settings are written, so what the dialogs show
    // below must come from the file.
    SetLastFolder("png", "");
    SetLastFolder("csv", "");
    ReadAppVarFromIniFile(&parameter, ini);

    struct Case {
        QStringList entry;
        QString dir;
    } cases[] = {{{"File", "Export", "Bar Graph as Image..."}, images},
                 {{"File", "Export", "Video Profile as CSV..."}, tables}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.join(" > ").toStdString());
        TriggerEntry(c.entry); // cancelled
        const auto calls = TakePopupCalls();
        ASSERT_FALSE(calls.empty());
        // The first dialog must be the file dialog. As it is cancelled, no file is written and the
        // folder noted is the one it opened in.
        EXPECT_EQ(calls[0].kind, PopupKind::FileSelect);
        EXPECT_EQ(calls[0].dir, c.dir.toStdString());
    }
    EXPECT_NE(ReadAll(File("DRAV-Vovov.ini")).find("[FOLDERS]"), std::string::npos);
}

TEST_F(MenuBar, ParameterSummaryAndParameterFileExport)
{
    // The largest 16-bit value, which must reach the parameter file below as 65535 and not as a
    // negative number.
    parameter.teachValue = 65535;
    parameter.evalMode = 2;
    parameter.umSlope = 2048; // 2 micrometres a pixel
    // Brings the changed set into the panels. The evaluation mode's text is read from its control
    // below, and a collection from the panels then yields the same values.
    SetPanelValues();
    const QString text = File("summary.txt");
    Answer(text);
    TriggerEntry({"File", "Export", "Parameter Summary..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter summary exported to " + text.toStdString());
    const std::string summary = ReadAll(text);
    // Goes through the program's own field table, so a parameter added there without a line in the
    // summary fails here.
    for (const ParaField& f : kParaFields)
        EXPECT_NE(summary.find(f.key), std::string::npos) << f.key;
    EXPECT_NE(summary.find("no sensor identified"), std::string::npos);
    std::string ring;
    GetCtrlVal(pPara1, PARA1_EVALMODE, ring);
    // With an empty label the search below would match the bare heading and prove nothing.
    ASSERT_FALSE(ring.empty());
    EXPECT_NE(summary.find("Evaluation mode: " + ring), std::string::npos) << summary;
    EXPECT_NE(summary.find("um-Slope"), std::string::npos);
    EXPECT_NE(summary.find("2.0000 um per pixel"), std::string::npos) << summary;
    // At 2 micrometres a pixel the tolerance of 100 pixels is 200 micrometres, shown as 0.200 mm.
    EXPECT_NE(summary.find("+100 / -100 px = +0.200 / -0.200 mm"), std::string::npos) << summary;

    // With a sensor: its pixels, and the evaluation window the panels hold (not the pixel range).
    softversion = 322;
    // The pixel range ends at 4096 and the window set below at 1024, so a summary that took one
    // for the other would show.
    ccdvirtpixel = pixE = 4096;
    CopyText(szVersion, "DRAV-75 V3.22");
    SetCtrlVal(pPA, PANEL_EBEG, uint16_t{100});
    SetCtrlVal(pPA, PANEL_EEND, uint16_t{1024});
    Answer(text);
    TriggerEntry({"File", "Export", "Parameter Summary..."});
    EXPECT_NE(ReadAll(text).find("DRAV-75 V3.22 (firmware V3.22, 4096 pixels, evaluated 100 to 1024)"), std::string::npos)
        << ReadAll(text);

    const QString pdf = File("summary.pdf");
    Answer(pdf);
    TriggerEntry({"File", "Export", "Parameter Summary..."});
    // The same entry writes a PDF here: the extension of the chosen name decides the format.
    EXPECT_EQ(ReadAll(pdf).rfind("%PDF-", 0), 0u);

    const QString para = File("para.ini");
    Answer(para);
    TriggerEntry({"File", "Export", "Parameter File..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter saved to file!");
    EXPECT_NE(ReadAll(para).find("Teach-Value = 65535"), std::string::npos) << ReadAll(para);
}

TEST_F(MenuBar, HelpAboutConnectAndQuit)
{
    TriggerEntry({"Help", "About DRAV-Vovov"});
    TriggerEntry({"Help", "DRAV-Vovov Help"});
    const std::vector<PopupCall> calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].title, "About DRAV-Vovov");
    EXPECT_NE(calls[0].text.find("Version 3.22"), std::string::npos);
    EXPECT_EQ(calls[1].title, "DRAV-Vovov Help");
    // Key and action are searched together with the tab between them, so a key listed beside the
    // wrong action fails.
    for (const char* key : {"F5\tRUN", "Esc\tSTOP", "F9\tCONNECT", "--simulate", "--record FILE"})
        EXPECT_NE(calls[1].text.find(key), std::string::npos) << key;

    // Scan tries the listed ports: none here, so no frame goes to a port of this machine.
    SetPortLister([] { return std::vector<SerialPortEntry>{}; });
    for (const char* entry : {"Connect...", "Scan..."}) {
        SCOPED_TRACE(entry);
        // Closes the dialog, turns the toggle off and clears the flag before each entry, so that
        // Scan cannot pass on what Connect left behind.
        HidePanel(pConn);
        SetCtrlVal(pPA, PANEL_CONNECT, 0);
        stop_flag = 0; // a running stream ends, as with the button's press
        TriggerEntry({"Sensor", entry});
        int shown = 0;
        GetPanelAttribute(pConn, PanelAttr::Visible, shown);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(Val(pPA, PANEL_CONNECT), 1);
        EXPECT_EQ(stop_flag, 1);
    }
    // Takes the empty port list out again, so that it does not reach later tests.
    SetPortLister(nullptr);

    // Quit runs the one shut-down routine: an open recording is closed complete.
    ASSERT_TRUE(StartRecording(File("quit.csv").toStdString()));
    RecordFrame();
    TriggerEntry({"File", "Quit"});
    EXPECT_TRUE(QuitRequested());
    EXPECT_FALSE(Recording());
    // The header and the one frame: the row recorded just before quitting must be in the file.
    EXPECT_EQ(Csv(File("quit.csv")).size(), 2u);
    RunUserInterface(); // returns at once and clears the quit request for the next tests
    EXPECT_FALSE(QuitRequested());
}

// ---- shortcuts --------------------------------------------------------------------------------
struct Seen {
    int control;
    Event event;
};
// Global because the recorder is a plain function without access to the fixture. Tests clear it
// before the keys they want to look at.
std::vector<Seen> seen;
int Note(int, int control, Event event, void*, int, int)
{
    seen.push_back({control, event});
    return 0;
}

// Loads the real panels and menu but puts a recorder in place of the callbacks of six command
// buttons, so a key press shows which events it raises without starting what the button does.
class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override
    {
        PopupResponderEnable(true);
        RegisterProgramCallbacks();
        static const CallbackEntry notes[] = {{"CC_BTNRun", Note},   {"CC_BTNStop", Note},
                                              {"CC_BTNVideo", Note}, {"CC_BTNGet", Note},
                                              {"CC_BTNSend", Note},  {"CC_TOGGBTNConnect", Note}};
        // Registered after the program's own callbacks, so that under these six names the recorder
        // takes over; the remaining names keep the program's callbacks.
        RegisterCallbacks(notes);
        uir_pathname = DRAV_UIR_PATH;
        ASSERT_EQ(LoadPanels(), 0);
        InstallMainMenu();
        win = PanelWindow(pPA);
        DisplayPanel(pPA);
        win->activateWindow();
        // Qt delivers window shortcuts to the active window, so a key sent before activation could
        // be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(win));
        seen.clear();
    }
    void TearDown() override
    {
        HidePanel(pPA);
        // Puts the program's callbacks back under the six names, so that later tests do not run
        // with the recorder.
        RegisterProgramCallbacks();
    }
    QWidget* win = nullptr;
};

TEST_F(Shortcuts, KeysOnTheWindowOperateTheButtonsAsAClickDoes)
{
    const struct {
        Qt::Key key;
        int control;
        bool toggle;
    } keys[] = {{Qt::Key_F5, PANEL_RUN, false}, {Qt::Key_Escape, PANEL_STOP, false},
                {Qt::Key_F6, PANEL_VIDEO, false}, {Qt::Key_F7, PANEL_GET, false},
                {Qt::Key_F8, PANEL_SEND, false}, {Qt::Key_F9, PANEL_CONNECT, true}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.control);
        seen.clear();
        QTest::keyClick(win, k.key);
        // A click raises LeftClick and then Commit. For the toggle, ValueChanged goes in at
        // position 1, which gives LeftClick, ValueChanged, Commit.
        std::vector<Event> expected = {Event::LeftClick, Event::Commit};
        if (k.toggle)
            expected.insert(expected.begin() + 1, Event::ValueChanged);
        // Stops before the loop, which would otherwise read past the end of expected if a key
        // raised too many events.
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].control, k.control);
            EXPECT_EQ(seen[i].event, expected[i]) << i;
        }
    }
    int on = 0;
    GetCtrlVal(pPA, PANEL_CONNECT, on);
    EXPECT_EQ(on, 1); // the toggle flipped as under the mouse

    // A dimmed or hidden button ignores its key, as it ignores the mouse.
    seen.clear();
    // The two ways of disabling are tried on different buttons, RUN dimmed and VIDEO hidden.
    // Neither key may leave an event in the list.
    SetCtrlAttribute(pPA, PANEL_RUN, Attr::Dimmed, 1);
    QTest::keyClick(win, Qt::Key_F5);
    SetCtrlAttribute(pPA, PANEL_VIDEO, Attr::Visible, 0);
    QTest::keyClick(win, Qt::Key_F6);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Shortcuts, ToolTipsShowTheKeys)
{
    InitGUI(); // sets the tips the program shows
    std::string tip;
    GetCtrlAttribute(pPA, PANEL_RUN, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Start serial rs-232 measurement-value-transfer... (F5)");
    GetCtrlAttribute(pPA, PANEL_CONNECT, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Open connect window for serial-data-transfer (F9)");
    GetCtrlAttribute(pPA, PANEL_STOP, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Stop serial rs-232 transfer... (Esc)");
    InitGUI(); // repeated: the keys are not added twice
    // The whole text is compared, so a second "(F8)" after the repeated call would fail as surely
    // as a missing one.
    GetCtrlAttribute(pPA, PANEL_SEND, Attr::ToolTip, tip);
    EXPECT_EQ(tip, "Save actual parameter to hardware... (F8)");
}

} // namespace
