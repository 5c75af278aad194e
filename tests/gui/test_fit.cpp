// The main window on the screen it opens on, at any scale factor: every control on the screen,
// legends whole and in the colours drawn, Tab in reading order, a remembered placement that
// keeps the title bar on the screen, help boxes that show their whole text and close on a click
// anywhere, the REC label cut only in its path. ctest runs these tests also at 200 % on a
// 1600x1000 and a 1920x1080 screen (see tests/CMakeLists.txt).
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <qcustomplot.h>

#include <fstream>
#include <functional>

#include "app/appini.h"
#include "axes_fit.h"
#include "app/menubar.h"
#include "panels/uir.h"
#include "program_panels.h"
#include "real_widgets.h"
#include "views/analysis.h"
#include "views/rollgraph.h"
#include "views/video.h"

namespace {

class Fit : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        InstallMainMenu();
        DisplayPanel(pPA);
        DisplayPanel(pPara1);
        QApplication::processEvents();
    }
    void TearDown() override { HidePanel(pPA); }

    static QWidget* Window() { return PanelWindow(pPA); }
    static QRect Screen() { return Window()->screen()->availableGeometry(); }
    static QRect OnScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
};

// Every control of the main window and its parameter panel, with its caption and unit, lies on
// the screen, wholly; so does the window's frame.
TEST_F(Fit, EveryControlOfTheMainWindowLiesOnTheScreen)
{
    const QRect screen = Screen();
    EXPECT_TRUE(screen.contains(Window()->frameGeometry()))
        << "window " << Window()->frameGeometry().width() << "x" << Window()->frameGeometry().height();
    int checked = 0;
    for (int panel : {pPA, pPara1})
        for (const auto& [id, c] : FindPanel(panel)->controls)
            for (QWidget* w : {c->box.data(), static_cast<QWidget*>(c->label.data()), static_cast<QWidget*>(c->unit.data())})
                if (w && w->isVisibleTo(Window())) {
                    EXPECT_TRUE(screen.contains(OnScreen(w))) << "panel " << panel << " control " << id;
                    ++checked;
                }
    EXPECT_GT(checked, 50);
}

// What a legend shows: each entry's name whole inside its box, the legend inside the graph, the
// colour of the trace or plot it stands for, no colour twice.
void ExpectWholeLegend(QCustomPlot* plot, const QStringList& names, const std::vector<int>& colors, int width)
{
    QCPLegend* legend = plot->legend;
    ASSERT_TRUE(legend->visible());
    QStringList shown;
    std::vector<int> shownColors;
    const QFontMetrics fm(legend->font());
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i));
        if (!item)
            continue; // an empty cell of the last line
        shown << item->plottable()->name();
        shownColors.push_back(FromQColor(item->plottable()->pen().color()));
        const int needs = legend->iconSize().width() + legend->iconTextPadding() +
                          fm.horizontalAdvance(item->plottable()->name());
        EXPECT_GE(item->rect().width(), needs) << item->plottable()->name().toStdString();
    }
    EXPECT_EQ(shown, names);
    EXPECT_EQ(shownColors, colors);
    EXPECT_LE(legend->outerRect().right(), width);
    EXPECT_GE(legend->outerRect().left(), 0);
}

TEST_F(Fit, LegendsAreWholeAndShowTheColoursDrawn)
{
    auto* roll = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, PANEL_ROLLGRAPH));
    auto* video = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, PANEL_VIDEOGRAPH));
    ASSERT_TRUE(roll && video);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    const QStringList rollNames{"tolerance limits", "teach value", "measured value, analog-output range"};
    const std::vector<int> rollColors{VAL_DK_GREEN, VAL_BLACK, VAL_RED};

    // Before the first frame as during RUN.
    roll->replot();
    ExpectWholeLegend(roll, rollNames, rollColors, roll->width());
    Mvalue = 700;
    PlotRAWGraph();
    roll->replot();
    ExpectWholeLegend(roll, rollNames, rollColors, roll->width());

    softversion = 322;
    ccdvirtpixel = 4096;
    PlotVIDEOCurve(adcbuf, thdArray, xArray, VAL_DK_GREEN);
    video->replot();
    ExpectWholeLegend(video, {"video profile", "video threshold", "video maximum"}, {VAL_RED, VAL_DK_GREEN, VAL_BLACK},
                      video->width());
    EXPECT_EQ(video->yAxis->label().replace('\n', ' '), "video [ADC counts]"); // broken at a space where short
    EXPECT_EQ(qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, PANEL_BARGRAPH))->xAxis->label(), "pixel");

    // An export is laid out at the graph's size in the panel, whatever the window's zoom.
    QTemporaryDir dir;
    for (const char* ext : {"png", "svg", "pdf"}) {
        SCOPED_TRACE(ext);
        int width = 0;
        GetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Width, width);
        ASSERT_EQ(SaveGraphImage(pPA, PANEL_ROLLGRAPH, dir.filePath(QString("roll.") + ext).toStdString()), 0);
        ExpectWholeLegend(roll, rollNames, rollColors, width);
        GetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Width, width);
        ASSERT_EQ(SaveGraphImage(pPA, PANEL_VIDEOGRAPH, dir.filePath(QString("video.") + ext).toStdString()), 0);
        ExpectWholeLegend(video, {"video profile", "video threshold", "video maximum"},
                          {VAL_RED, VAL_DK_GREEN, VAL_BLACK}, width);
    }
    // The stored low limit is named as what it is.
    PlotVIDEOCurve(adcbuf, thdArrayVLIMIT, xArray, VAL_ORANGE);
    video->replot();
    ExpectWholeLegend(video, {"video profile", "video low limit", "video maximum"}, {VAL_RED, VAL_ORANGE, VAL_BLACK},
                      video->width());
}

// The graphs' axes, before the first frame and with a frame: titles whole, tick labels apart.
TEST_F(Fit, AxisTitlesAndTickLabelsAreWholeAndApart)
{
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    QApplication::processEvents();
    const std::pair<int, const char*> graphs[] = {
        {PANEL_ROLLGRAPH, "roll graph"}, {PANEL_VIDEOGRAPH, "video graph"}, {PANEL_BARGRAPH, "bar graph"}};
    for (const auto& [id, what] : graphs)
        ExpectAxesFit(qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, id)), std::string(what) + ", empty");
    Mvalue = 700;
    PlotRAWGraph();
    softversion = 322;
    ccdvirtpixel = 4096;
    PlotVIDEOCurve(adcbuf, thdArray, xArray, VAL_DK_GREEN);
    for (const auto& [id, what] : graphs)
        ExpectAxesFit(qobject_cast<QCustomPlot*>(GetCtrlInputWidget(pPA, id)), what);
}

// Tab goes left to right, top to bottom, the parameter panel's fields where the panel stands,
// the read-only fields last.
TEST_F(Fit, TabMovesThroughTheMainWindowInReadingOrder)
{
    QApplication::setActiveWindow(Window());
    QWidget* first = GetCtrlInputWidget(pPA, PANEL_RUN);
    first->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), first);
    const std::vector<std::pair<int, int>> expected = {
        {pPA, PANEL_RUN}, {pPA, PANEL_STOP}, {pPA, PANEL_VIDEO}, {pPA, PANEL_SEND}, {pPA, PANEL_GET},
        {pPA, PANEL_CONNECT}, {pPA, PANEL_RAW}, {pPA, PANEL_RAM}, {pPA, PANEL_EEPROM}, {pPA, PANEL_FILE},
        {pPA, PANEL_TOGG_PARA1}, {pPA, PANEL_TOGG_PARA2}, {pPA, PANEL_TOGG_DIAG}, {pPA, PANEL_TOGG_CALIB},
        {pPA, PANEL_EBEG}, {pPA, PANEL_EEND},
        {pPara1, PARA1_EVALMODE}, {pPara1, PARA1_TOLUP}, {pPara1, PARA1_ANAMODE}, {pPara1, PARA1_TOLLO},
        {pPara1, PARA1_ZOOMMODE}, {pPara1, PARA1_AVERAGE}, {pPara1, PARA1_TRIGMODE}, {pPara1, PARA1_POLARITY},
        {pPA, PANEL_LINE}, {pPA, PANEL_STATUS}};
    std::vector<std::pair<int, int>> walked;
    for (size_t i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        std::pair<int, int> at{0, 0};
        for (int panel : {pPA, pPara1})
            for (const auto& [id, c] : FindPanel(panel)->controls)
                if (c->input && (c->input == focus || c->input->isAncestorOf(focus)))
                    at = {panel, id};
        walked.push_back(at);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(walked, expected);
}

// The settings file keeps the frame's place; one written on a window at the screen's top edge
// brings the title bar back on the screen; one from other screens brings it onto this one.
TEST_F(Fit, RememberedPlacementIsTheFramesAndStaysOnTheScreen)
{
    QTemporaryDir dir;
    const std::string ini = dir.filePath("DRAV-Vovov.ini").toStdString();
    const QRect screen = Screen();
    SetPanelPos(pPA, screen.top() + 30, screen.left() + 40);
    EXPECT_EQ(Window()->frameGeometry().topLeft(), screen.topLeft() + QPoint(40, 30));
    WriteAppVarToIniFile(&parameter, ini);
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Panel pos. x = " + std::to_string(screen.left() + 40)), std::string::npos) << text;
    EXPECT_NE(text.find("Panel pos. y = " + std::to_string(screen.top() + 30)), std::string::npos) << text;

    for (const char* place : {"Panel pos. x = 0\nPanel pos. y = 0\n", "Panel pos. x = 5000\nPanel pos. y = -3000\n"}) {
        SCOPED_TRACE(place);
        HidePanel(pPA);
        std::ofstream(ini) << "[APPLICATION]\nPanel max = 0\n" << place << "Panel width = 780\nPanel height = 548\n";
        ReadAppVarFromIniFile(&parameter, ini);
        DisplayPanel(pPA);
        QApplication::processEvents();
        EXPECT_TRUE(screen.contains(Window()->frameGeometry()));
        EXPECT_GE(Window()->frameGeometry().top(), screen.top()) << "title bar on the screen";
    }
}

// A graph's help box shows its whole text without scrolling; a left click anywhere in the
// window closes it, and so does Esc; a right click on the graph still toggles it.
TEST_F(Fit, GraphHelpShowsItsWholeTextAndAClickAnywhereClosesIt)
{
    auto* box = qobject_cast<QPlainTextEdit*>(GetCtrlInputWidget(pPA, PANEL_HELP2));
    ASSERT_NE(box, nullptr);
    const auto shown = [] { return Attribute(pPA, PANEL_HELP2, Attr::Visible) == 1; };
    const std::function<void()> closers[] = {
        [] { ClickWidget(pPA, PANEL_EBEG); },
        [] { QTest::mouseClick(GetPanelWidget(pPA), Qt::LeftButton, {}, QPoint(300, 8)); },
        [] { QTest::keyClick(Window(), Qt::Key_Escape); },
        [] { RightClick(pPA, PANEL_VIDEOGRAPH); },
    };
    for (const auto& close : closers) {
        RightClick(pPA, PANEL_VIDEOGRAPH);
        ASSERT_TRUE(shown());
        EXPECT_TRUE(Text(pPA, PANEL_HELP2).starts_with("VIDEO-GRAPH-WINDOW:"));
        EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << "no scrolling";
        EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);
        EXPECT_TRUE(box->parentWidget()->rect().contains(box->geometry())) << "inside the window";
        close();
        EXPECT_FALSE(shown());
    }
}

// The REC label at the bar's right end never overlaps the menus: a long path loses its middle,
// the words before it and the file's name stay whole.
TEST_F(Fit, RecLabelKeepsItsCountAndShortensThePathInTheMiddle)
{
    auto* bar = Window()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    const std::string path = "/home/technician/measurements/line-4/commissioning-" + std::string(120, 'x') + "/gui-rec.csv";
    const std::string text = "Recorded 388 rows \u2192 " + path;
    SetMenuBarStatus(mainMenuBar, 0, text);
    QApplication::processEvents();
    auto* label = bar->findChild<QToolButton*>("dravBarStatus");
    ASSERT_NE(label, nullptr);
    const QRect placed(label->mapTo(bar, QPoint(0, 0)), label->size()); // in the bar's corner
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Recorded 388 rows \u2192 /"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("gui-rec.csv")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    int menusRight = 0;
    for (QAction* a : bar->actions())
        menusRight = std::max(menusRight, bar->actionGeometry(a).right());
    EXPECT_GT(placed.left(), menusRight);
    EXPECT_LE(placed.right(), bar->width());
    std::string whole;
    GetMenuBarStatus(mainMenuBar, whole);
    EXPECT_EQ(whole, text);
    EXPECT_EQ(label->toolTip().toStdString(), text);
}

// The words of a shown text that are not shortened ("\u2026" in them) are words of the whole.
void ExpectNoWordCut(const QString& shown, const QString& whole)
{
    const QStringList words = whole.split(QRegularExpression("[ \n]+"), Qt::SkipEmptyParts);
    for (const QString& w : shown.split(QRegularExpression("[ \n]+"), Qt::SkipEmptyParts))
        if (!w.contains(QChar(0x2026)))
            EXPECT_TRUE(words.contains(w)) << "cut: " << w.toStdString() << " in " << shown.toStdString();
}

// Each read-only text field, whatever it is given: its value stays whole; it shows all of it,
// or its beginning with the paths shortened in the middle (the file's name kept) and no word
// or figure cut, inside the field, the whole text in its tool tip.
TEST_F(Fit, TextFieldsShowTheirBeginningAndCutNoWord)
{
    const std::string longPath = "/home/technician/measurements/line-4/commissioning-2027-01-05/params-bad.ini";
    const std::string texts[] = {
        "Line Ok!",
        "Parameter not read from file! " + longPath + ", line 9: Upper-Tolerance = 70000 is out of range 0..65535",
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3X-if00-port0, 115200 baud  \u00b7  values held 12 s",
        "/dev/ttyUSB0, 19200 baud  \u00b7  values held 5 s",
        "Replay of " + longPath + ": 1,234,567 frames, 1 gap; the recording to /tmp/rec1.csv ended (204 rows)",
        "26.4 frames/s, 99 % of the line, 123456789 time-outs, 987654321 bad frames",
    };
    ASSERT_TRUE(ShowAnalysisPanel());
    const std::pair<int, int> fields[] = {
        {pPA, PANEL_STATUS}, {pPA, PANEL_LINE}, {pConn, CONN_STATUS}, {AnalysisPanel(), REPLAY_INFO}};
    for (const auto& [panel, control] : fields)
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(control) + ": " + text);
            SetCtrlVal(panel, control, text);
            QApplication::processEvents();
            EXPECT_EQ(Text(panel, control), text);
            const QString whole = QString::fromStdString(text);
            const QString shown = QString::fromStdString(GetCtrlShownText(panel, control));
            auto* field = qobject_cast<QLineEdit*>(GetCtrlInputWidget(panel, control));
            ASSERT_NE(field, nullptr);
            EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->width());
            if (shown == whole)
                continue;
            EXPECT_TRUE(shown.startsWith(whole.section(' ', 0, 0).left(4))) << shown.toStdString();
            ExpectNoWordCut(shown, whole);
            EXPECT_TRUE(QString::fromStdString(GetCtrlShownToolTip(panel, control)).contains(whole));
            if (shown.contains("\u2026/") || shown.contains("/\u2026"))
                EXPECT_TRUE(shown.contains("params-bad.ini") || shown.contains("port0,")) << shown.toStdString();
        }
    HidePanel(AnalysisPanel());
}

// The menu-bar strip: REC, the link's health and the broker side by side; only the path loses
// its middle, and where that is not enough its parts go on two lines; no figure is cut.
TEST_F(Fit, MenuBarStripCutsNoFigure)
{
    auto* bar = Window()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    const std::string path = "/home/technician/measurements/line-4/commissioning-" + std::string(60, 'x') + "/rec1.csv";
    const std::string texts[] = {
        "\u25CF REC 204 rows \u2192 " + path + "  \u00b7  26.4 frames/s, 99 % of the line, 1 time-out, 0 bad frames",
        "\u25CF REC 1 row \u2192 " + path + "  \u00b7  26.4 frames/s, 99 % of the line, 0 time-outs, 1 bad frame" +
            "  \u00b7  MQTT: broker answers, 123456 published",
        // The stream's figures alone, beside a long connection state.
        "126.4 frames/s, 99 % of the line, 1 time-out, 0 bad frames",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        if (text.starts_with("126.4"))
            SetMenuBarIndicator(mainMenuBar, 0, "DRAV-75 V3.22 on /dev/ttyUSB0, 115200 baud", 0x008000);
        SetMenuBarStatus(mainMenuBar, 0, text);
        QApplication::processEvents();
        auto* label = bar->findChild<QToolButton*>("dravBarStatus");
        ASSERT_NE(label, nullptr);
        const QString shown = label->text(), whole = QString::fromStdString(text);
        ExpectNoWordCut(shown, whole);
        for (const char* figure : {"204 rows", "1 row", "26.4 frames/s", "1 time-out", "0 bad frames", "1 bad frame",
                                   "123456 published", "126.4 frames/s"})
            if (whole.contains(figure))
                EXPECT_TRUE(shown.contains(figure)) << figure << " in " << shown.toStdString();
        if (whole.contains("rec1.csv"))
            EXPECT_TRUE(shown.contains("rec1.csv"));
        for (const QString& line : shown.split('\n'))
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
        EXPECT_LE(QRect(label->mapTo(bar, QPoint(0, 0)), label->size()).right(), bar->width());
        EXPECT_EQ(label->toolTip(), whole);
    }
    SetMenuBarStatus(mainMenuBar, 0, "");
}

} // namespace
