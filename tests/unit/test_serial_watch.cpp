// The device watch: a pseudo-terminal made and closed is reported as its node appears and
// goes, through the event loop, and an ended watch reports nothing more.
#include "platform/serial_watch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "unit/core_app.h"

namespace {

using Seen = std::vector<std::pair<std::string, DeviceEvent>>;

// Looks for the exact path and event pair, so reports about other devices on the machine are
// passed over.
bool PumpUntil(const Seen& seen, const std::string& path, DeviceEvent event)
{
    QElapsedTimer clock;
    clock.start();
    const auto found = [&] { return std::find(seen.begin(), seen.end(), std::pair{path, event}) != seen.end(); };
    // The list is searched before any waiting, so an event already recorded returns at once. Each
    // wait lasts at most 50 ms, which ends a miss soon after five seconds.
    while (!found() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return found();
}

class DeviceWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApplicationForSuite::Begin(); }
    static void TearDownTestSuite() { CoreApplicationForSuite::End(); }
};

TEST_F(DeviceWatch, ReportsAPseudoTerminalComingAndGoing)
{
#ifndef __linux__
    GTEST_SKIP() << "devices are polled here";
#endif
    // The callbacks append to these by reference, so both must outlive their watches.
    Seen seen, other;
    const int id = WatchDevices([&seen](const std::string& path, DeviceEvent e) { seen.emplace_back(path, e); });
    ASSERT_GT(id, 0);
    const int second = WatchDevices([&other](const std::string& path, DeviceEvent e) { other.emplace_back(path, e); });
    ASSERT_GT(second, 0);
    ASSERT_NE(id, second);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, since ptsname returns a static buffer that a later call may overwrite.
    const std::string slave = ptsname(master);
    EXPECT_TRUE(PumpUntil(seen, slave, DeviceEvent::Appeared)) << slave;
    EXPECT_TRUE(PumpUntil(other, slave, DeviceEvent::Appeared)) << "every watch hears it";

    UnwatchDevices(second);
    // Drops the Appeared entry, so that anything found later came after the watch ended.
    other.clear();
    // Closing the only master descriptor makes the slave node go away.
    close(master);
    EXPECT_TRUE(PumpUntil(seen, slave, DeviceEvent::Gone)) << slave;
    EXPECT_TRUE(other.empty()) << "an ended watch hears nothing";
    UnwatchDevices(id);
}

} // namespace
