// The commissioning report from File > Commissioning report...: a PDF written whole, over
// regular files only, saying what came from the sensor and what did not; and the recording
// format option beside the recording's menu items.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QRegularExpression>

#include <string>

#include "analysis/sets.h"
#include "app/appini.h"
#include "commands/record.h"
#include "commands/report.h"
#include "commands/session.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"

namespace {

// Gives an empty string if the file cannot be opened, so the content checks on it fail instead of
// the read. Zero bytes in a PDF are kept.
std::string ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A whole PDF of `pages` pages: header, page tree, trailer.
void ExpectPdf(const QString& path, int pages)
{
    const std::string pdf = ReadAll(path);
    EXPECT_GT(pdf.size(), 2000u);
    // With a start position of 0, rfind can match only at the very beginning of the file.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The end mark must start within the last 16 bytes, so a file cut short or followed by old
    // content fails. For a file under 16 bytes the subtraction wraps to a huge position and find
    // returns npos, which fails too.
    EXPECT_NE(pdf.find("%%EOF", pdf.size() - 16), std::string::npos);
    EXPECT_TRUE(Has(pdf, "/Count " + std::to_string(pages))) << "page tree";
    int pageObjects = 0;
    // The newline in the pattern keeps the page tree's "/Type /Pages" from being counted as a
    // page. The step of ++at moves past each hit, so the search goes on to the next one.
    for (size_t at = 0; (at = pdf.find("/Type /Page\n", at)) != std::string::npos; ++at)
        ++pageObjects;
    EXPECT_EQ(pageObjects, pages);
}

// Adds nothing to SensorProgram but a suite name. The tests check the wording on the text made
// from CommissioningReportNow, and the PDF file only for its structure and page count.
class Report : public SensorProgram {};

TEST_F(Report, WithoutAnyMeasurementItStillComesOutAndSaysSo)
{
    SessionHistory().Clear(); // never streamed
    const QString path = File("report.pdf");
    Answer(path);
    TriggerEntry({"File", "Commissioning report..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Commissioning report exported to " + path.toStdString());
    ExpectPdf(path, 3);

    // Gathered anew after the menu's export. The checks below are on this report, not on the text
    // inside the PDF.
    const CommissioningReport r = CommissioningReportNow();
    EXPECT_FALSE(r.hasMeasurement);
    EXPECT_EQ(r.pages, 3); // the changes of the session on a page of their own
    const std::string text = CommissioningReportText(r);
    EXPECT_TRUE(Has(text, "Sensor: no sensor identified")) << text;
    EXPECT_TRUE(Has(text, "Measurement: none: nothing was streamed in this session")) << text;
    // The figures must be left out altogether, not printed as zeros.
    for (const char* figure : {"Frames:", "Mean:", "Cp:", "From:"})
        EXPECT_FALSE(Has(text, figure)) << figure;
    // Clearing the history says nothing about the video profile, so this line is expected only
    // when no profile is held.
    if (!HasVideoProfile()) {
        EXPECT_TRUE(Has(text, "Profile: none received in this session")) << text;
    }
    // When and by what, in the page's own words.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(QString::fromStdString(r.created))
                    .hasMatch())
        << r.created;
    EXPECT_TRUE(Has(text, "Created " + r.created + " by DRAV-Vovov " DRAV_VERSION)) << text;
}

TEST_F(Report, CarriesIdentityParametersProfileAndTheStatisticsOfTheFrames)
{
    ASSERT_TRUE(StartSensor({"--edge", "600"}));
    // Counted from what the history already holds, so that 80 further frames must arrive whatever
    // was there before.
    const size_t before = SessionHistory().Size();
    ClickUntil(PANEL_RUN, [&] { return SessionHistory().Size() >= before + 80; });
    RunVideo(1);
    // The reference is frozen with the edge at 600. The edge then moves to 800 and another profile
    // is taken, which gives the two a difference to report.
    TriggerEntry({"Video", "Freeze reference"});
    sensor->setEdge(800);
    RunVideo(1);

    const CommissioningReport r = CommissioningReportNow();
    const std::string text = CommissioningReportText(r);
    const std::string device = sensor->devicePath();
    for (const std::string& line : {std::string("Model: DRAV-75"), std::string("Firmware: 3.22"),
                                    "Port: COM1 (" + device + ")", std::string("Baud rate: 19200"),
                                    std::string("Profile: the last one received")})
        EXPECT_TRUE(Has(text, line + "\n")) << line << "\n" << text;
    // Goes through the whole parameter table, so a field added to kParaFields is expected in the
    // report without a change here.
    for (const ParaField& f : kParaFields)
        EXPECT_TRUE(Has(text, std::string(f.section) + " " + f.key + ": " + std::to_string(ParaValue(parameter, f)) + "\n"))
            << f.key;
    const ProfileDifference d = LargestDifference();
    ASSERT_TRUE(d.defined);
    char difference[64];
    // Must match the report's wording to the character: %+d prints a plus sign too, and %g drops
    // trailing zeros, so 612.50 would appear as 612.5.
    std::snprintf(difference, sizeof difference, "Largest difference: %+d ADC at %g px", d.value, d.x);
    EXPECT_TRUE(Has(text, difference)) << text;

    // The statistics are those of the analysed range of the history, frame for frame.
    double t0 = 0, t1 = 0;
    AnalysisRange(t0, t1);
    // Worked out again from the history, range and band, to compare with the figures the report
    // prints.
    const Stats st = AnalysisHistory().StatsOf(t0, t1, AnalysisBand());
    ASSERT_GT(st.count, 1);
    ASSERT_TRUE(r.hasMeasurement);
    EXPECT_TRUE(Has(text, "Frames: " + std::to_string(st.count) + "\n")) << text;
    EXPECT_TRUE(Has(text, "Out of tolerance: " + std::to_string(st.outOfTolerance) + " (")) << text;
    // Frames outside the histogram's range are counted in below and above. With them the sum must
    // equal the frame count, so no frame is lost or counted twice.
    int64_t binned = r.histogram.below + r.histogram.above;
    for (int64_t n : r.histogram.bins)
        binned += n;
    EXPECT_EQ(binned, st.count);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(r.envelope.empty());
    EXPECT_EQ(r.envelope.front().t0, t0);

    const QString path = File("report.pdf");
    Answer(path);
    TriggerEntry({"File", "Commissioning report..."});
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Commissioning report exported to " + path.toStdString());
    ExpectPdf(path, r.pages);
}

TEST_F(Report, GoesOnlyOverRegularFilesAndIsWrittenWholeOrNotAtAll)
{
    const QString fifo = File("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // File("") stands for the test's directory itself, the FIFO for a target that exists but is no
    // regular file.
    for (const auto& [target, what] : {std::pair{File(""), "is a directory, not a file"}, std::pair{fifo, "is a FIFO, not a file"}}) {
        SCOPED_TRACE(target.toStdString());
        Answer(target);
        TriggerEntry({"File", "Commissioning report..."});
        EXPECT_EQ(Text(pPA, PANEL_STATUS),
                  "Commissioning report not exported! " + target.toStdString() + " " + what);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.toLocal8Bit().constData(), &st), 0);
    // The refused export must leave the FIFO in place, not put a file where it was.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A directory that is not there: nothing written, and said why.
    std::string error;
    const std::string missing = File("gone/report.pdf").toStdString();
    EXPECT_FALSE(WriteCommissioningReport(missing, CommissioningReportNow(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(missing)));
    // A report already there is replaced as a whole.
    const QString existing = File("old.pdf");
    QFile old(existing);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Long filler, so that a shorter report written over it in place would leave x's after the end
    // mark and fail ExpectPdf.
    old.write(std::string(100000, 'x').c_str());
    old.close();
    ASSERT_TRUE(WriteCommissioningReport(existing.toStdString(), CommissioningReportNow(), error)) << error;
    ExpectPdf(existing, 3);
}

// A long session's receipts go on over as many pages as they take, none cut in two, and a
// receipt of an earlier run is not this session's.
TEST_F(Report, TheSessionsChangesTakeAsManyPagesAsTheyNeed)
{
    SetsUseDirectory(File("settings").toStdString(), "DRAV-Vovov");
    {
        QFile log(QString::fromStdString(LogPath(File("settings").toStdString())));
        QDir().mkpath(File("settings"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // Dated long before this run, and with an operation that none of the receipts below use,
        // so finding RESET in the text can only mean this entry.
        log.write(R"({"time": "2001-01-01T00:00:00.000Z", "operation": "RESET", "target": "max/min"})" "\n");
    }
    std::vector<ReceiptField> fields;
    // Every parameter is noted as changed from 1 to 2, which makes each receipt long enough for 60
    // of them to fill several pages.
    for (const ParaField& f : kParaFields)
        fields.push_back({f.key, QJsonValue(qint64(1)), QJsonValue(qint64(2))});
    // The number at the end of each message tells the receipts apart, so that row 59 can be
    // checked to be the last one noted.
    for (int i = 0; i < 60; ++i)
        NoteWrite("SEND", "RAM", fields, true, "Parameter-frame sent! - Line Ok! receipt " + std::to_string(i));
    SetsFlush();
    const CommissioningReport r = CommissioningReportNow();
    // Undone before the first fatal check below, so that a failure there cannot leave the
    // directory set. The report r already holds its rows.
    SetsUseDirectory("", "");
    const std::string text = CommissioningReportText(r);
    EXPECT_FALSE(Has(text, "RESET")) << "an earlier run's receipt";
    // Sixty exactly: the earlier run's entry would make it 61. Being fatal, it also guards the
    // access to rows[59].
    ASSERT_EQ(r.changes.rows.size(), 60u);
    EXPECT_GT(r.pages, 4);
    // Two pages come before the changes, so a report of 5 pages has 3 entries here. In the first
    // test, 3 pages leave one for the changes.
    EXPECT_EQ(r.changePages.size(), size_t(r.pages - 2));
    for (size_t p = 1; p < r.changePages.size(); ++p)
        EXPECT_GT(r.changePages[p], r.changePages[p - 1]);
    EXPECT_TRUE(Has(r.changes.rows[59].second, "receipt 59. Changed: Power 1 -> 2, ")) << r.changes.rows[59].second;
    const QString path = File("long.pdf");
    std::string error;
    // Writes the r gathered above, since a report gathered now would no longer use the test's
    // settings directory.
    ASSERT_TRUE(WriteCommissioningReport(path.toStdString(), r, error)) << error;
    ExpectPdf(path, r.pages);
}

// File > Record with ';' and decimal comma: recordings started from then on use it, and the
// settings file remembers it only while it is on.
TEST_F(Report, RecordingFormatIsAMenuOptionKeptInTheSettings)
{
    const QStringList entry = {"File", "Record with ';' and decimal comma"};
    ASSERT_NE(MenuEntry(entry), nullptr);
    ASSERT_EQ(RecordFormatSetting().separator, ',');
    const std::string ini = File("DRAV-Vovov.ini").toStdString();
    const QString csv = File("rec.csv");
    // Each trigger flips the option, and it starts off, so the order must be on, then off.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        TriggerEntry(entry);
        EXPECT_EQ(MenuEntry(entry)->isChecked(), on);
        EXPECT_EQ(RecordFormatSetting().separator, on ? ';' : ',');
        EXPECT_EQ(RecordFormatSetting().decimalComma, on);
        WriteAppVarToIniFile(&parameter, ini);
        // In the second pass the file still holds the line from the first, so writing with the
        // option off has to remove it.
        EXPECT_EQ(Has(ReadAll(QString::fromStdString(ini)), "Record decimal comma = 1\r\n"), on);
        SetRecordFormat({});
        // Format and mark are both set apart from the file before it is read. In the first pass
        // reading must turn both on; in the second it must clear the mark although the file has no
        // such line.
        MenuEntry(entry)->setChecked(!on); // as a menu built before the settings were read shows it
        ReadAppVarFromIniFile(&parameter, ini);
        EXPECT_EQ(RecordFormatSetting().separator, on ? ';' : ','); // as at the next start
        EXPECT_EQ(MenuEntry(entry)->isChecked(), on) << "the mark shows the option as read";
        ASSERT_TRUE(StartRecording(csv.toStdString()));
        RecordFrame();
        RecordStop();
        const std::string rows = ReadAll(csv);
        // Both passes record to the same path, so in the second the header must be the new
        // recording's, with commas, and not the one left from the first.
        const std::string header = rows.substr(0, rows.find('\n'));
        EXPECT_EQ(Has(header, ";"), on) << header;
        EXPECT_EQ(Has(header, ","), !on) << header;
    }
}

} // namespace
