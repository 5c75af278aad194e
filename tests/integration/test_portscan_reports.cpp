// The scan as it goes: each sensor is reported as soon as it answered, before the next
// device is tried, and a device another program holds under a live lock is passed over
// without a word on its line and with its lock left as it was.
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/com232.h"
#include "link/portscan.h"
#include "lock_files.h"
#include "platform/serial.h"

namespace {

std::unique_ptr<sim::VirtualSensor> StartSim(int baudIndex)
{
    sim::SimConfig cfg;
    std::string error;
    if (!sim::ParseSimArgs({"--no-wire-time", "--baud", std::to_string(baudIndex)}, cfg, error))
        return nullptr;
    auto s = std::make_unique<sim::VirtualSensor>(cfg);
    return s->start(error) ? std::move(s) : nullptr;
}

class PortScanReports : public SensorTest {
protected:
    void TearDown() override
    {
        CloseCom(3);
        unsetenv("DRAV_LOCK_DIR");
        SensorTest::TearDown();
    }
};

TEST_F(PortScanReports, EachSensorIsReportedAsItAnswersAndAHeldDeviceIsPassedOver)
{
    auto a = StartSim(1), held = StartSim(1), b = StartSim(1);
    ASSERT_TRUE(a && held && b);
    QTemporaryDir lockDir;
    ASSERT_TRUE(lockDir.isValid());
    setenv("DRAV_LOCK_DIR", lockDir.path().toUtf8().constData(), 1);
    lockfiles::Holder holder(held->devicePath());
    ASSERT_TRUE(holder.started());
    const std::string lock = ComLockFile(held->devicePath());
    const std::string lockText = lockfiles::Padded(holder.pid());
    lockfiles::Write(lock, lockText);

    rs232port = 3;
    const std::vector<std::string> devices{a->devicePath(), held->devicePath(), b->devicePath()};
    const std::vector<int> rates{1};
    std::vector<std::string> events;
    const auto hits = ScanForSensors(
        devices, rates,
        [&](const std::string& d, int) {
            events.push_back("try " + d);
            return true;
        },
        [&](const SensorHit& h) { events.push_back("found " + h.device + ": " + h.model + " " + h.firmware); });

    const std::vector<std::string> expected{"try " + a->devicePath(),       "found " + a->devicePath() + ": DRAV-75 3.22",
                                            "try " + held->devicePath(),    "try " + b->devicePath(),
                                            "found " + b->devicePath() + ": DRAV-75 3.22"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(held->totalRequests(), 0) << "nothing was said on the held line";
    EXPECT_EQ(lockfiles::Read(lock), lockText);
}

} // namespace
