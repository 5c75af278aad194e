// dravctl end to end: the executable against the virtual sensor on a real pseudo-terminal,
// the sensor's answers in each frame-start mode.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include <sys/stat.h>

#include "frame_starts.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

// Runs the dravctl executable as a child process against a simulated sensor held in the test
// process, and judges each run by exit code, printed text and what the sensor received. A test
// calls Start first, which builds the sensor and stores its device path. On then puts that path in
// front of the arguments and returns the finished run. Because the sensor lives in the test, its
// memory and request counts can be set up before a run and read after it. State carries over
// between runs in one test, so the order of cases often matters.
std::string Args(const QStringList& a) { return a.join(' ').toStdString(); }

class DravctlTest : public ::testing::Test {
protected:
    // Each call replaces the sensor, so memory, faults and request counts begin anew. A failed
    // ASSERT in here returns from Start only: the calling test goes on, already marked as failed.
    // cfg is a copy, so the changes below never reach the caller's object.
    void Start(SimConfig cfg = {})
    {
        cfg.wireTime = false;
        ApplyFrameStart(cfg);
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = QString::fromStdString(sensor->devicePath());
    }
    // The port option comes first, so args may begin with further global options such as --json or
    // --timeout before the subcommand. Start must have run, or device is empty. Passing another
    // --port in args makes a duplicate, which the usage error test relies on.
    ProcessRun On(QStringList args, const ProcessIo& io = {}) { return Ctl(QStringList{"--port", device} + args, io); }
    QString Path(const char* name) const { return dir.filePath(name); }
    // A file that can't be opened reads as empty, just like an empty one, so callers compare with
    // text that is not empty.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Truncates, so one name can serve several cases in turn. The file is opened without text
    // translation and keeps the \r\n line ends as given; it is closed when f goes out of scope,
    // before dravctl is started on it.
    static void Write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Requests the sensor heard beyond identification (line check, firmware text, hardware).
    int Heard(int code) const { return sensor->requestCount(code); }

    std::unique_ptr<VirtualSensor> sensor;
    QString device;
    QTemporaryDir dir;
};

using Dravctl = ForEachFrameStart<DravctlTest>;
// The longer ones (time-outs, the scan of every rate): two modes.
using DravctlTimeOuts = ForEachFrameStart<DravctlTest>;
using DravctlSimulate = DravctlTest; // the built-in sensor, not one of ours

// remaining limits how many requests meet the fault: 2 on the stream request spoils two answers
// and the later ones are good. The default of -1 is for faults that must last the whole run.
sim::Fault FaultOf(sim::FaultKind kind, int remaining = -1)
{
    sim::Fault f;
    f.kind = kind;
    f.remaining = remaining;
    return f;
}

// All rows talk to the same sensor in the order of the table. The first diff finds RAM and EEPROM
// equal and exits 0; teach then changes the Teach-Value in RAM, so the same diff at the end exits
// 1 and names it. Moving a row can change what the others should expect.
TEST_P(Dravctl, SubcommandsAnswerWithTheirTextAndExitCode)
{
    Start();
    struct Case {
        QStringList args;
        int code;
        // An empty string is found in every output, so such a row checks the exit code alone.
        std::string out; // part of stdout
    };
    const Case cases[] = {
        {{"identify"}, 0, "family:        DRAV (served)"},
        {{"get"}, 0, "[PARA0]\r\nPower = 500\r\n"},
        {{"get", "--eeprom"}, 0, "[PARA1]\r\nVideo-Thd-Fix = "},
        {{"diff", "ram", "eeprom"}, 0, ""},
        {{"teach"}, 0, "New setpoint value teached! Teach-Value = "},
        {{"reset"}, 0, "Reset of analog-output Max/Min OK!"},
        {{"save-threshold", "120"}, 0, "Auto video-threshold saved in EEPROM!"},
        {{"stream", "--count", "3"}, 0, "3 "},
        {{"diff", "ram", "eeprom"}, 1, "Teach-Value: RAM "},
    };
    for (const Case& c : cases) {
        const ProcessRun r = On(c.args);
        EXPECT_EQ(r.code, c.code) << Args(c.args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << Args(c.args) << " printed:\n" << r.out;
    }
    // A count of exactly one also shows that an answered command is not sent a second time.
    EXPECT_EQ(Heard(6), 1);  // teach
    EXPECT_EQ(Heard(11), 1); // reset
    EXPECT_EQ(Heard(13), 1); // threshold storage
}

// Every operation past identification against sensors that misbehave: what it exits with,
// what it says, and whether the sensor heard the operation's request at all.
TEST_P(DravctlTimeOuts, OperationsAgainstSensorBehaviours)
{
    // One key from each half, so a send has something to change in both and a failed verification
    // has to name both keys.
    Write(Path("set.ini"), "[PARA0]\r\nPower = 600\r\n[PARA1]\r\nVideo-Thd-Fix = 50\r\n");
    QByteArray numbers;
    // 2048 numbers from -1000 to 1047, the amount xflash asks for. They go out in 256 writes, so
    // each write carries 8 of them.
    for (int i = 0; i < 2048; ++i)
        numbers += QByteArray::number(i - 1000) + "\r\n";
    Write(Path("XF-LINEAR.DAT"), numbers);
    using K = sim::FaultKind;
    struct Case {
        const char* behaviour;
        QStringList args;
        sim::Family family;
        int firmware;
        int faultCode;     // 0: none
        sim::Fault fault;
        // Requests after which the line goes dead; 0 leaves it up. The row with 6 adds up as three
        // for identification, two for reading both halves and one for writing the first half, so
        // the second write fails.
        int unplugAfter;
        int code;
        std::string err;   // part of stderr
        int request;       // the operation's command code
        // Zero proves that a refusal came before the operation's own request. For a send it is 2,
        // one request for each half.
        int heard;         // how often the sensor heard it
    };
    const QString set = Path("set.ini"), xf = Path("XF-LINEAR.DAT");
    // Exit code 7 is a refused family or firmware, 1 an operation that failed or timed out, 4 a
    // read-back that differs from what was written. In the xflash rows the failed writes are
    // subtracted from 256, so 3 ignored ones leave 253 confirmed, while the sensor still hears
    // 256: a failed page write is counted, not repeated.
    const Case cases[] = {
        {"refused family", {"get"}, sim::Family::NX, 322, 0, {}, 0, 7, "refused: a sensor of the K-VEM-NX family", 2, 0},
        {"refused family", {"send", set}, sim::Family::QA, 322, 0, {}, 0, 7, "refused", 1, 0},
        {"refused family", {"teach"}, sim::Family::PW, 322, 0, {}, 0, 7, "refused", 6, 0},
        {"old firmware", {"reset"}, sim::Family::Drav, 309, 0, {}, 0, 7, "firmware 3.09 is older than 3.10", 11, 0},
        {"old firmware", {"save-threshold", "120"}, sim::Family::Drav, 309, 0, {}, 0, 7, "refused", 13, 0},
        {"old firmware", {"baud", "3"}, sim::Family::Drav, 309, 0, {}, 0, 7, "refused", 190, 0},
        {"old firmware", {"xflash", xf}, sim::Family::Drav, 309, 0, {}, 0, 7, "refused", 101, 0},
        {"old firmware", {"stream", "--count", "2"}, sim::Family::Drav, 309, 0, {}, 0, 7, "refused", 8, 0},
        {"forced", {"--force", "reset"}, sim::Family::Drav, 309, 0, {}, 0, 0, "going on (--force)", 11, 1},
        {"silent", {"--timeout", "0.3", "get"}, sim::Family::Drav, 322, 2, FaultOf(K::Silent), 0, 1,
         "get from RAM: Timeout", 2, 1},
        {"silent", {"--timeout", "0.3", "reset"}, sim::Family::Drav, 322, 11, FaultOf(K::Silent), 0, 1,
         "reset: Timeout", 11, 1},
        {"wrong frame kind", {"--timeout", "0.3", "get"}, sim::Family::Drav, 322, 2, FaultOf(K::Other), 0, 1,
         "Timeout", 2, 1},
        {"takes nothing", {"send", set}, sim::Family::Drav, 322, 1, FaultOf(K::Ignore), 0, 4,
         "RAM reads back otherwise than written: Power, Video-Thd-Fix", 1, 2},
        {"takes nothing", {"set", "--eeprom", "Average=4"}, sim::Family::Drav, 322, 3, FaultOf(K::Ignore), 0, 4,
         "verify: Average written 4, EEPROM reads 1", 3, 2},
        // Line check, firmware text, hardware frame, both halves read: the line dies after the
        // first half written.
        {"dies after the first half", {"--timeout", "0.3", "send", "--eeprom", set}, sim::Family::Drav, 322, 0, {},
         6, 1, "EEPROM holds PARA0 from the file and PARA1 as before", 3, 1},
        {"takes nothing", {"xflash", xf}, sim::Family::Drav, 322, 102, FaultOf(K::Ignore, 3), 0, 1,
         "253 of 256 writes confirmed - write it again (3 answers naming another page or offset)", 102, 256},
        {"silent", {"--timeout", "0.2", "xflash", xf}, sim::Family::Drav, 322, 102, FaultOf(K::Silent, 2), 0, 1,
         "254 of 256 writes confirmed - write it again (2 writes unanswered)", 102, 256},
    };
    for (const Case& c : cases) {
        // A fresh configuration for every row, so no fault or unplug count leaks into the next
        // one.
        SimConfig cfg;
        cfg.family = c.family;
        cfg.firmware = c.firmware;
        cfg.unplugAfter = c.unplugAfter;
        // Code 0 means the row has no fault; without the test an empty fault would be entered
        // under code 0.
        if (c.faultCode)
            cfg.faults[c.faultCode] = c.fault;
        Start(cfg);
        const ProcessRun r = On(c.args);
        EXPECT_EQ(r.code, c.code) << c.behaviour << ": " << Args(c.args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.behaviour << ": " << Args(c.args) << "\n" << r.err;
        EXPECT_EQ(Heard(c.request), c.heard) << c.behaviour << ": " << Args(c.args);
        // Ends this sensor before the next Start builds another, since make_unique would otherwise
        // create the new one while the old still exists.
        sensor.reset();
    }
}

TEST_P(Dravctl, IdentifyAsJsonNamesModelPixelsAndFirmware)
{
    SimConfig cfg;
    cfg.firmware = 321;
    // The two \xe9 bytes are Latin-1 and not valid UTF-8 here, so the text shows whether dravctl
    // converts what the sensor sends before it goes into JSON.
    cfg.versionText = "DRAV-75 V3.21 \xe9t\xe9";
    Start(cfg);
    const ProcessRun r = On({"--json", "identify"});
    ASSERT_EQ(r.code, 0) << r.err;
    // A failed parse gives an empty object, whose fields would all read as defaults; the ASSERT on
    // the error stops the test before those are compared.
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    EXPECT_EQ(o["served"].toBool(), true);
    EXPECT_EQ(o["firmware"].toString(), "3.21");
    EXPECT_EQ(o["family"].toString(), "DRAV");
    EXPECT_EQ(o["model"].toString(), "DRAV-75");
    EXPECT_EQ(o["firmwareText"].toString(), QString::fromLatin1("DRAV-75 V3.21 \xe9t\xe9"));
    EXPECT_GT(o["pixels"].toInt(), 0);
    EXPECT_EQ(o["device"].toString(), device);
    EXPECT_TRUE(Has(r.out, "\\u00e9")) << r.out; // ASCII out, whatever the sensor sent
}

TEST_P(Dravctl, JsonOfEverySubcommandParses)
{
    Start();
    Write(Path("p.ini"), "[PARA0]\r\nPower = 700\r\n");
    // The order counts: send puts Power = 700 into RAM, which the diff against the same file and
    // the get further down depend on. The diff must exit 0 although Average was changed just
    // before it, because p.ini does not name Average.
    const QStringList lines[] = {{"get"}, {"send", Path("p.ini")}, {"set", "Average=2"}, {"diff", "ram", Path("p.ini")},
                                 {"stream", "--count", "2"}, {"teach"}, {"reset"}, {"save-threshold", "100"}};
    for (const QStringList& args : lines) {
        const ProcessRun r = On(QStringList{"--json"} + args);
        EXPECT_TRUE(r.code == 0) << Args(args) << "\n" << r.err;
        // Each line has to be a JSON document by itself. The output ends with a line end, so split
        // yields an empty last piece, which is skipped.
        for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << Args(args) << ": " << line.toStdString();
            for (const QString& key : o.keys())
                EXPECT_TRUE(key[0].isLower() && !key.contains('-')) << Args(args) << ": key " << key.toStdString();
        }
    }
    const QJsonObject teach =
        QJsonDocument::fromJson(QByteArray::fromStdString(On({"--json", "teach"}).out)).object();
    EXPECT_GT(teach["teachValue"].toInt(), 0);
    const QJsonObject get = QJsonDocument::fromJson(QByteArray::fromStdString(On({"--json", "get"}).out)).object();
    EXPECT_EQ(get["para0"].toObject()["power"].toInt(), 700);
    // p.ini does not name this value, so the partial send must have left it alone.
    EXPECT_EQ(get["para1"].toObject()["umOffset"].toInt(), 32767);
}

// A round trip through the file with values at the edges of their types: get writes the words as
// text, the sensor's RAM is overwritten, and send must restore all 15 words of both halves.
TEST_P(Dravctl, GetThenSendLeavesTheSensorsWordsUnchanged)
{
    Start();
    // 32-bit extremes for the calibration values (low word first), 16-bit extremes in the
    // words without a range rule; the teach value at the top of the 4096 pixels that keeps
    // the upper tolerance of 100 on the line.
    std::array<uint16_t, 15> half0 = sensor->ramHalf(0), half1 = sensor->ramHalf(1);
    half0[6] = 3996;                  // Teach-Value
    half1[6] = 65535;                 // Lower-Video-Limit
    half1[8] = 65535;                 // Para9
    half1[9] = 0;                     // Para10
    half1[10] = 32768;                // Para11
    // Low word 0x0000 and high word 0x8000 join to 0x80000000, which is -2147483648 as a signed
    // number. The next pair joins to 0xFFFFFFFF, which is -1.
    half1[11] = 0x0000, half1[12] = 0x8000; // um-Slope INT32_MIN
    half1[13] = 0xFFFF, half1[14] = 0xFFFF; // um-Offset -1
    sensor->setRamHalf(0, half0);
    sensor->setRamHalf(1, half1);

    const QString file = Path("DRAV-PARA.ini");
    const ProcessRun get = On({"get", file});
    ASSERT_EQ(get.code, 0) << get.err;
    const QByteArray text = Read(file);
    EXPECT_TRUE(text.contains("um-Slope = -2147483648\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("um-Offset = -1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Teach-Value = 3996\r\n")) << text.toStdString();
    // The same bytes on stdout as in the file: diff of two gets works.
    EXPECT_EQ(QByteArray::fromStdString(On({"get", "-"}).out), text);

    // Scramble the sensor, then the file (from stdin) must bring every word back.
    sensor->setRamHalf(0, sensor->eepromHalf(0));
    // Only RAM was given the extreme values, so the EEPROM halves still hold the starting ones and
    // differ from what the file has to restore.
    sensor->setRamHalf(1, sensor->eepromHalf(1));
    ProcessIo in;
    in.stdinText = text;
    const ProcessRun send = On({"send", "-"}, in);
    ASSERT_EQ(send.code, 0) << send.err;
    EXPECT_TRUE(Has(send.out, "Verified")) << send.out;
    // One write for each half, with no repeats.
    EXPECT_EQ(Heard(1), 2);
    EXPECT_EQ(sensor->ramHalf(0), half0);
    EXPECT_EQ(sensor->ramHalf(1), half1);
    EXPECT_EQ(On({"diff", "ram", file}).code, 0);
}

// Files read for sending: refused whole before the port opens, or taken with each
// dropped or changed value said, repairs noted with the file's own text.
TEST_P(Dravctl, ParameterFilesForSending)
{
    Start();
    struct Case {
        const char* what;
        QByteArray text;
        int code;
        std::string err;
        // An accepted file counts 2 even if it names a key of one half only, because send writes
        // both halves.
        int sends; // halves written
    };
    // The garbage row passes its length of 18 because the text contains a zero byte, where a plain
    // C string would end.
    const Case cases[] = {
        {"garbage", QByteArray("\x01\x02\xff\xfe binary \x00 junk", 18), 3, "no key of the parameter set", 0},
        {"empty", "", 3, "no key of the parameter set", 0},
        {"truncated", "[PARA0]\r\nPow", 3, "no key of the parameter set", 0},
        {"mistyped key only", "[PARA0]\r\nPowr = 600\r\n", 3, "no key of the parameter set", 0},
        {"unparsable value", "[PARA0]\r\nPower = 600\r\nAverage = abc\r\n", 3,
         "line 3: Average = abc: not a whole number", 0},
        {"too big for 32 bits", "[PARA1]\r\nPara9 = 99999999999\r\n", 3, "line 2: Para9 = 99999999999", 0},
        {"mistyped beside a good key", "[PARA0]\r\nPowr = 600\r\nPower = 700\r\n", 0, "line 2: unknown key Powr", 2},
        // never wrapped into 16 bits
        {"negative", "[PARA0]\r\nPower = -5\r\n", 3, "line 2: Power = -5: outside 0..65535", 0},
        {"wider than 16 bits", "[PARA0]\r\nAverage = 70000\r\n", 3, "line 2: Average = 70000: outside 0..65535", 0},
        {"no value", "[PARA0]\r\nPower = 700\r\nAverage =\r\n", 0, "line 3: Average has no value", 2},
    };
    // The sensor is shared by all rows and its counter never restarts, so the expected count is a
    // running sum: 0 through the refused rows, 2 after the first accepted file and 4 after the
    // last.
    int sent = 0;
    for (const Case& c : cases) {
        const QString file = Path("case.ini");
        Write(file, c.text);
        // Taken before each run, since accepted files raise the total too. A refused file must
        // leave it unchanged, which rules out even the identification requests.
        const int before = sensor->totalRequests();
        const ProcessRun r = On({"send", file});
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.what << "\n" << r.err;
        if (c.code == 3) {
            EXPECT_EQ(sensor->totalRequests(), before) << c.what << ": the port was used for a refused file";
        }
        sent += c.sends;
        EXPECT_EQ(Heard(1), sent) << c.what;
    }
    // case.ini still holds the last row's text, which is a valid file, so only --dry-run can be
    // the reason that the write count stays at 4.
    const ProcessRun dry = On({"send", "--dry-run", Path("case.ini")});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(Heard(1), sent);
}

TEST_P(DravctlTimeOuts, OnlyRegularFilesAreWritten)
{
    Start();
    // Nobody reads from this FIFO, so simply opening it for writing would block; dravctl has to
    // find out what it is beforehand.
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString existing = Path("old.csv");
    Write(existing, "frame,time_s\r\n1,0.1\r\n");
    struct Case {
        QStringList args;
        std::string err;
    };
    const Case cases[] = {
        {{"get", "/dev/null"}, "/dev/null is a device, not a file"},
        {{"get", fifo}, "is a FIFO"},
        {{"get", dir.path()}, "is a directory"},
        {{"stream", "--csv", fifo}, "is a FIFO"},
        {{"stream", "--csv", existing}, "the file exists (--force replaces it"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = On(c.args);
        EXPECT_EQ(r.code, 3) << Args(c.args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << Args(c.args) << "\n" << r.err;
    }
    // The refusals must also leave the targets in place: a file written under a temporary name and
    // renamed over the path would turn the device node or the FIFO into a regular file.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::stat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The sensor heard nothing at all, so the targets were checked before identification.
    EXPECT_EQ(sensor->totalRequests(), 0);

    // --force replaces the recording only once a frame is there: a silent sensor leaves it.
    sensor->setFault(8, FaultOf(sim::FaultKind::Silent));
    // --force permits the replacement, but the stream times out without a frame, so the old
    // recording has to survive byte for byte.
    const ProcessRun silent = On({"--timeout", "0.3", "stream", "--force", "--csv", existing});
    EXPECT_EQ(silent.code, 1) << silent.err;
    EXPECT_EQ(Read(existing), "frame,time_s\r\n1,0.1\r\n");
}

TEST_P(Dravctl, StreamRowsComeOnlyFromMeasurementFrames)
{
    SimConfig cfg;
    // Two answers with the code word 0 (frames without data) and one of garbage.
    cfg.faults[8] = FaultOf(sim::FaultKind::Other, 2);
    Start(cfg);
    const QString csv = Path("run.csv");
    const ProcessRun r = On({"--json", "stream", "--count", "12", "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    const QList<QByteArray> lines = Read(csv).split('\n');
    EXPECT_TRUE(lines[0].startsWith("frame,time_s,edges,left_edge_px,right_edge_px,position_px,position_um"));
    // Twelve rows split into 14 pieces: the header, the rows and an empty piece after the last
    // line end.
    const int rows = static_cast<int>(lines.size()) - 2; // header, and the empty end after the last line end
    EXPECT_EQ(rows, 12);
    // The two spoiled answers are asked for again: 12 rows and 2 bad frames make 14 requests.
    EXPECT_EQ(Heard(8), 14);
    // The rows went to the CSV file, so stdout holds the summary object alone and parses as one
    // document.
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(summary["type"].toString(), "summary");
    EXPECT_EQ(summary["frames"].toInt(), 12);
    EXPECT_EQ(summary["badFrames"].toInt(), 2);
    // Each row's frame number counts rows, not requests.
    EXPECT_TRUE(lines[12].startsWith("12,")) << lines[12].toStdString();
}

TEST_P(Dravctl, VideoBaudAndXflashAct)
{
    Start();
    const QString csv = Path("video.csv");
    const ProcessRun video = On({"video", "--csv", csv});
    ASSERT_EQ(video.code, 0) << video.err;
    // One header line and 256 samples.
    EXPECT_EQ(Read(csv).count('\n'), 257);

    const QString table = Path("XF-LINEAR.DAT");
    QByteArray numbers;
    for (int i = 0; i < 2048; ++i)
        numbers += QByteArray::number(i - 1000) + "\r\n";
    Write(table, numbers);
    const ProcessRun xf = On({"xflash", table});
    ASSERT_EQ(xf.code, 0) << xf.err;
    // The table is stored with 32767 added: the first number, -1000, becomes 31767, and the last,
    // 1047, becomes 33814. The 2048 numbers fill pages 2 to 9 with 256 words each, so these two
    // checks cover both ends.
    EXPECT_EQ(sensor->xflashPage(2)[0], static_cast<uint16_t>(-1000 + 32767));
    EXPECT_EQ(sensor->xflashPage(9)[255], static_cast<uint16_t>(2047 - 1000 + 32767));

    const ProcessRun baud = On({"baud", "3"});
    ASSERT_EQ(baud.code, 0) << baud.err;
    EXPECT_EQ(sensor->baudIndex(), 3);
    // The sensor has switched to index 3, which is 57600 baud, so the next run has to name that
    // rate to reach it.
    EXPECT_EQ(On({"--baud", "57600", "identify"}).code, 0);
}

TEST_P(Dravctl, UsageFileAndPortErrorsComeBeforeThePort)
{
    Start();
    Write(Path("short.dat"), "1\r\n2\r\n");
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    // Code 2 is a mistake in the arguments, 3 a file that can't be used or written. The row with a
    // second --port works because On has already put one in front.
    const Case cases[] = {
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"save-threshold", "5"}, 2, "10..950"},
        {{"baud", "7"}, 2, "index 0..4"},
        {{"stream", "--count", "x"}, 2, "--count"},
        {{"stream", "--count", "0"}, 2, "--count"},
        {{"send"}, 2, "send needs a parameter file"},
        {{"set", "Powr=5"}, 2, "Powr=5: not KEY=VALUE"},
        {{"set", "Power=x"}, 2, "not a whole number"},
        {{"diff", "ram"}, 2, "diff needs two"},
        {{"--port", "/dev/other", "identify"}, 2, "--port given twice"},
        {{"send", Path("missing.ini")}, 3, "read " + Path("missing.ini").toStdString()},
        {{"xflash", Path("short.dat")}, 3, "holds 2 numbers, the sensor needs 2048"},
        {{"get", Path("no-dir/p.ini")}, 3, "parameter file not written"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = On(c.args);
        EXPECT_EQ(r.code, c.code) << Args(c.args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << Args(c.args) << ":\n" << r.err;
    }
    // Ctl is called directly from here on, as these runs name their own port or need none.
    EXPECT_EQ(Ctl({"--com", "1", "--simulate", "identify"}).code, 2);
    // Arguments are checked before the port: a missing port does not hide a usage error.
    EXPECT_EQ(Ctl({"--port", "/dev/no-such-port", "stream", "--count", "0"}).code, 2);
    const ProcessRun absent = Ctl({"--port", "/dev/no-such-port", "identify"});
    EXPECT_EQ(absent.code, 5) << absent.err;
    const ProcessRun help = Ctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(Has(help.out, "4 verification mismatch, 5 port absent, 6 port busy or no permission"));
    const ProcessRun version = Ctl({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(Has(version.out, "dravctl ")) << version.out;
}

TEST_P(Dravctl, FailedWritesToStdoutEndNonZero)
{
    Start();
    ProcessIo full;
    // Linux accepts opening /dev/full but fails every write to it with ENOSPC, which is the
    // message looked for below.
    full.stdoutFile = "/dev/full";
    for (const QStringList& args : {QStringList{"get"}, QStringList{"identify"}, QStringList{"stream", "--count", "2"}}) {
        const ProcessRun r = On(args, full);
        EXPECT_EQ(r.code, 3) << Args(args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, "No space left on device")) << Args(args) << "\n" << r.err;
    }
    ProcessIo closed;
    closed.closeStdout = true;
    const ProcessRun r = On({"stream", "--count", "2"}, closed);
    // With stdout closed, only success is ruled out; the exact code is left open.
    EXPECT_NE(r.code, 0) << r.err;
}

// SIGTERM while the first half is on its way: the second half is still written, then the
// signal ends the program; the sensor never holds one half new and one old.
TEST_P(Dravctl, ASignalWaitsForBothHalves)
{
    SimConfig cfg;
    sim::Fault late;
    late.kind = sim::FaultKind::Late;
    // The delay is the window for the signal: the sensor has counted the write, but dravctl is
    // still waiting for its answer. It stays well below the 3 s time-out given to dravctl, so the
    // late answers are still accepted.
    late.seconds = 0.6;
    cfg.faults[1] = late; // every write to RAM answered 0.6 s late
    Start(cfg);
    Write(Path("p.ini"), "[PARA0]\r\nPower = 700\r\n[PARA1]\r\nVideo-Thd-Fix = 55\r\n");
    // Started by hand because On returns only when the program has ended, and the signal must be
    // sent while it runs.
    QProcess p;
    p.start(DRAV_CTL_EXE, {"--port", device, "--timeout", "3", "send", "--no-verify", Path("p.ini")});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // Polls until the sensor has heard the first write, for 10 s at most, so the signal is timed
    // by the sensor and not by a guessed delay.
    while (Heard(1) < 1 && clock.elapsed() < 10000)
        QThread::msleep(5);
    // Exactly 1: had the second half been sent already, the signal would come too late to show
    // anything.
    ASSERT_EQ(Heard(1), 1);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    // Qt reports a process killed by a signal as CrashExit, so this shows that SIGTERM was put off
    // and not swallowed.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit); // ended by the signal, after the write
    EXPECT_EQ(Heard(1), 2);
    // The first word of each half is the key set in p.ini: Power in half 0, Video-Thd-Fix in half
    // 1.
    EXPECT_EQ(sensor->ramHalf(0)[0], 700);
    EXPECT_EQ(sensor->ramHalf(1)[0], 55);
}

// Start is not called, so there is no device path and the run goes through Ctl instead of On.
TEST_F(DravctlSimulate, SimulateUsesTheBuiltInSensor)
{
    const ProcessRun r = Ctl({"--simulate", "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "(served)")) << r.out;
}

// The scan names the device and rate a sensor answers on; a silent line finds nothing.
TEST_P(DravctlTimeOuts, ScanFindsTheSensorsDeviceAndRate)
{
    SimConfig cfg;
    // Index 3 is the 57600 the scan has to report; the firmware text it expects is that of the
    // default configuration.
    cfg.baudIndex = 3;
    Start(cfg);
    const ProcessRun found = On({"scan"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_TRUE(Has(found.out, device.toStdString() + "\t57600\tDRAV-75, firmware V3.22")) << found.out;

    sensor->setFault(sim::kAllCodes, {sim::FaultKind::Silent});
    const ProcessRun none = On({"--json", "scan"});
    EXPECT_EQ(none.code, 1) << none.out;
    // The first line end must also be the last character, so there is exactly one line. The check
    // of the beginning excludes empty output, for which both sides of the comparison would be
    // npos.
    EXPECT_TRUE(none.out.starts_with("{\"error\": {\"code\": 1,") && none.out.find('\n') == none.out.size() - 1)
        << none.out; // no sensor line, only the failure

    // Which ports a machine has differs, so only the exit code is checked.
    const ProcessRun ports = Ctl({"ports"});
    EXPECT_EQ(ports.code, 0) << ports.err;
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, Dravctl, EveryFrameStart(), FrameStartName);
// GoogleTest registers suites by the name written in the macro, so the two aliases of one fixture
// type can run with different sets of modes. A TEST_P suite without such a line would not run its
// tests.
INSTANTIATE_TEST_SUITE_P(FrameStarts, DravctlTimeOuts, TwoFrameStarts(), FrameStartName);

} // namespace
