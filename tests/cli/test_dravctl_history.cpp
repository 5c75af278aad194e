// dravctl's parameter history and commissioning log as processes against the virtual sensor:
// a copy of dravctl beside the resource file keeps both in its own directory (as the window
// does), every write leaves exactly one receipt with the fields it changed, an entry restores
// a set verified, and a settings directory that cannot be written is said, never fatal.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "process_run.h"
#include "sim/sim.h"

namespace {

class DravctlHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath("dravctl");
        ASSERT_TRUE(QFile::copy(DRAV_CTL_EXE, exe));
        QFile::setPermissions(exe, QFile::permissions(DRAV_CTL_EXE));
        ASSERT_TRUE(QFile::copy(DRAV_UIR_PATH, dir.filePath("DRAV-Vovov-V322.uir")));
        // One name for the port across sensors, as a by-id link gives a replaced adapter.
        link = dir.filePath("ttyDRAV").toStdString();
        StartSensor();
    }
    void StartSensor()
    {
        sensor.reset();
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.link = link;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
    }
    ProcessRun Run(QStringList args)
    {
        args.prepend(QString::fromStdString(link));
        args.prepend("--port");
        return RunProcess(exe, args);
    }
    QJsonObject Json(const ProcessRun& r)
    {
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
        EXPECT_TRUE(d.isObject()) << r.out << r.err;
        return d.object();
    }
    QJsonArray Receipts() { return Json(Run({"log", "--json"}))["receipts"].toArray(); }

    QTemporaryDir dir;
    QString exe;
    std::string link;
    std::unique_ptr<VirtualSensor> sensor;
};

// Each operation that changes the sensor: one receipt more, naming it, what it wrote to and the
// fields before and after.
TEST_F(DravctlHistory, EveryWriteLeavesOneReceiptWithWhatItChanged)
{
    struct Case {
        QStringList args;
        const char* operation;
        const char* target;
        const char* key;     // a field the receipt lists (null: none)
        QJsonValue before, after;
    };
    const Case cases[] = {
        {{"set", "Power=777"}, "set", "RAM", "Power", 500, 777},
        {{"set", "--eeprom", "Average=8"}, "set", "EEPROM", "Average", 1, 8},
        {{"teach"}, "TEACH", "RAM", nullptr, {}, {}},
        {{"reset"}, "RESET", "analog output max/min", nullptr, {}, {}},
        {{"save-threshold", "40"}, "threshold storage", "EEPROM threshold block 1", "level", QJsonValue(), 40},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessRun r = Run(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const QJsonArray receipts = Receipts();
        ASSERT_EQ(receipts.size(), ++count);
        const QJsonObject last = receipts.last().toObject();
        EXPECT_EQ(last["operation"].toString(), c.operation);
        EXPECT_EQ(last["target"].toString(), c.target);
        EXPECT_EQ(last["device"].toString().toStdString(), link);
        EXPECT_EQ(last["program"].toString(), "dravctl");
        EXPECT_EQ(last["model"].toString(), "DRAV-75");
        EXPECT_FALSE(last["host"].toString().isEmpty());
        if (!c.key)
            continue;
        bool found = false;
        for (const QJsonValue& f : last["fields"].toArray())
            if (f["key"].toString() == c.key) {
                found = true;
                // set's before is what the sensor held when read for the write.
                if (c.before.isNull() && QString(c.operation) == "set")
                    EXPECT_TRUE(f["before"].isDouble());
                else
                    EXPECT_EQ(f["before"], c.before);
                EXPECT_EQ(f["after"], c.after);
            }
        EXPECT_TRUE(found) << QJsonDocument(last).toJson().toStdString();
        if (QString(c.operation) == "set")
            EXPECT_EQ(last["fields"].toArray().size(), 1); // only what changed
    }
    const ProcessRun text = Run({"log"});
    EXPECT_TRUE(Has(text.out, "Power: 500 -> 777")) << text.out;
}

// A set sent to EEPROM, another over it, then the first restored from the history: the sensor
// holds it, and says so verified.
TEST_F(DravctlHistory, RestoreWritesAKeptSetBackVerified)
{
    ASSERT_EQ(Run({"set", "--eeprom", "Power=640", "Average=2"}).code, 0);
    ASSERT_EQ(Run({"set", "--eeprom", "Power=300", "Average=5"}).code, 0);
    const QJsonArray entries = Json(Run({"history", "--json"}))["entries"].toArray();
    long first = 0;
    for (const QJsonValue& e : entries)
        if (e["event"].toString() == "after SEND" && e["memory"].toString() == "EEPROM" && first == 0)
            first = e["id"].toInteger();
    ASSERT_GT(first, 0) << Run({"history"}).out;
    const std::string id = "@" + std::to_string(first);

    const ProcessRun diff = Run({"diff", QString::fromStdString(id), "eeprom"});
    EXPECT_EQ(diff.code, 1) << diff.err;
    EXPECT_TRUE(Has(diff.out, "Power: " + id + " 640, EEPROM 300")) << diff.out;

    const ProcessRun restored = Run({"--json", "restore", QString::fromStdString(id), "--eeprom"});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_TRUE(Json(restored)["verified"].toBool());
    EXPECT_EQ(sensor->eepromHalf(0)[0], 640);
    EXPECT_EQ(Run({"diff", QString::fromStdString(id), "eeprom"}).code, 0);
    const QJsonObject receipt = Receipts().last().toObject();
    EXPECT_EQ(receipt["operation"].toString(), "restore");
    EXPECT_TRUE(receipt["verified"].toBool());

    // An id that names nothing, and a word that is no id.
    EXPECT_EQ(Run({"restore", "@99999"}).code, 3);
    EXPECT_EQ(Run({"restore", "@x"}).code, 2);
}

// The history lists the device's entries; another port's are not among them.
TEST_F(DravctlHistory, HistoryListsTheEntriesOfTheNamedDevice)
{
    ASSERT_EQ(Run({"get"}).code, 0);
    ASSERT_EQ(Run({"get", "--eeprom"}).code, 0);
    const QJsonArray mine = Json(Run({"history", "--json"}))["entries"].toArray();
    ASSERT_EQ(mine.size(), 2);
    EXPECT_EQ(mine[0]["event"].toString(), "GET");
    EXPECT_EQ(mine[0]["memory"].toString(), "RAM");
    EXPECT_EQ(mine[1]["memory"].toString(), "EEPROM");
    EXPECT_TRUE(mine[1]["verified"].isNull());
    const QJsonArray other =
        Json(RunProcess(exe, {"history", "--json", "--device", "/dev/ttyS7"}))["entries"].toArray();
    EXPECT_EQ(other.size(), 0);
    EXPECT_TRUE(QDir(dir.filePath("sets")).exists());
}

// Sets and log cannot be written (a file where the sets' directory goes, a directory where the
// log goes: so even root cannot write them): said once on stderr; the write and a stream go on.
TEST_F(DravctlHistory, AnUnwritableSettingsDirectoryIsSaidNeverFatal)
{
    QFile blocker(dir.filePath("sets"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("log.jsonl"));
    const ProcessRun set = Run({"set", "Power=610"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(sensor->ramHalf(0)[0], 610);
    size_t said = 0;
    for (size_t at = set.err.find("warning:"); at != std::string::npos; at = set.err.find("warning:", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << set.err;
    EXPECT_TRUE(Has(set.err, "not kept") || Has(set.err, "not written")) << set.err;
    const ProcessRun stream = Run({"stream", "--count", "20"});
    EXPECT_EQ(stream.code, 0) << stream.err;
    EXPECT_GE(std::count(stream.out.begin(), stream.out.end(), '\n'), 20);
}

} // namespace
