// COM port names as lists show them and as Windows opens them, and the port list itself: each
// device once, COM ports by number.
#include <gtest/gtest.h>

#include "link/portscan.h"
#include "platform/serial_names.h"

namespace {

// Each row sends one name through all three functions: the port number, the text for lists and the
// text for opening. Names count as COM ports only from 1 to 256, in either letter case and with
// the prefix in either slash style. A number of 0 means the name is no COM port, and then both
// texts come back exactly as given. The rows on both sides of each limit matter: COM9 opens plain
// while COM10 needs the prefix, and COM256 is a port while COM257 is not.
TEST(PortNames, ComNamesAreShownPlainAndOpenedWithTheNamespaceFromCom10)
{
    struct Case {
        const char* name;
        int number;
        const char* shown;
        const char* opened;
    };
    const Case cases[] = {
        {"COM1", 1, "COM1", "COM1"},
        {"\\\\.\\COM1", 1, "COM1", "COM1"},
        {"com9", 9, "COM9", "COM9"},
        {"COM10", 10, "COM10", "\\\\.\\COM10"},
        {"\\\\.\\COM10", 10, "COM10", "\\\\.\\COM10"},
        {"//./COM12", 12, "COM12", "\\\\.\\COM12"},
        {"COM256", 256, "COM256", "\\\\.\\COM256"},
        // No COM port's names: left as they are.
        {"COM0", 0, "COM0", "COM0"},
        {"COM07", 0, "COM07", "COM07"},
        {"COM257", 0, "COM257", "COM257"},
        {"COM", 0, "COM", "COM"},
        {"COM1x", 0, "COM1x", "COM1x"},
        {"\\\\.\\CNCA0", 0, "\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"/dev/ttyUSB0", 0, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/COM3", 0, "/dev/COM3", "/dev/COM3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComNumberOf(c.name), c.number) << c.name;
        EXPECT_EQ(ShownPortName(c.name), c.shown) << c.name;
        EXPECT_EQ(OpenedPortName(c.name), c.opened) << c.name;
    }
}

TEST(PortNames, TheListHasEachDeviceOnceAndComPortsByNumber)
{
    // COM2 and COM10 each come twice, once prefixed with details and once plain without. The
    // detailed entry is first for COM10 and second for COM2, so merging has to work in both
    // directions.
    std::vector<SerialPortEntry> list = {
        {"\\\\.\\COM10", "USB Serial Port", "FTDI", 0x0403, 0x6001},
        {"/dev/ttyUSB0", "", "", {}, {}},
        {"COM2", "", "", {}, {}},
        {"\\\\.\\COM2", "Communications Port", "(Standard port types)", {}, {}},
        {"COM10", "", "", {}, {}},
        {"COM1", "Communications Port", "", {}, {}},
    };
    TidyPortList(list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].device, "COM1");
    EXPECT_EQ(list[1].device, "COM2");
    EXPECT_EQ(list[1].description, "Communications Port"); // what one listing lacked, the other told
    EXPECT_EQ(list[1].manufacturer, "(Standard port types)");
    // By number 10 follows 2; compared as text, COM10 would come before COM2.
    EXPECT_EQ(list[2].device, "COM10");
    EXPECT_EQ(UsbIds(list[2]), "0403:6001");
    EXPECT_EQ(list[3].device, "/dev/ttyUSB0");
}

TEST(PortNames, DevicesOtherThanComPortsKeepTheirOrder)
{
    // The expected order is that of the text: ttyS10 precedes ttyS2 because '1' sorts before '2',
    // so the number rule for COM ports does not reach these names.
    std::vector<SerialPortEntry> list = {{"/dev/ttyUSB1", "", "", {}, {}}, {"/dev/ttyS10", "", "", {}, {}},
                                         {"/dev/ttyS2", "", "", {}, {}}, {"/dev/ttyUSB1", "", "", {}, {}}};
    TidyPortList(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].device, "/dev/ttyS10");
    EXPECT_EQ(list[1].device, "/dev/ttyS2");
    EXPECT_EQ(list[2].device, "/dev/ttyUSB1");
}

} // namespace
