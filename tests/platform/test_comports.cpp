// The COM number table ComPorts.ini: entries written and read back, stray
// sections ignored, removal, and the ttyS fallback.
#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "platform/ComPorts.h"

namespace krt {
namespace {

using testing::TempDir;

// Writing COM5 twice replaces its whole section: the second entry's empty driver clears the
// first's tag, and the table still has two entries.
TEST(ComPortsTest, EntriesRoundTripAndReplaceWholeSections)
{
    TempDir dir;
    WriteComPortEntry(dir.str(), {5, "/dev/pts/7", "", "cp210x"});
    WriteComPortEntry(dir.str(), {12, "/dev/ttyUSB0", "/dev/serial/by-id/usb-Prolific", "pl2303"});
    WriteComPortEntry(dir.str(), {5, "/dev/pts/9", "", ""}); // the old driver tag must not survive

    EXPECT_EQ(ReadComPortTable(dir.str()).size(), 2u);
    const auto com5 = FindComPort(dir.str(), 5);
    ASSERT_TRUE(com5);
    EXPECT_EQ(com5->device, "/dev/pts/9");
    EXPECT_EQ(com5->identity, "/dev/pts/9"); // identity defaults to the device path
    EXPECT_EQ(com5->driver, "");
    const auto com12 = FindComPort(dir.str(), 12);
    ASSERT_TRUE(com12);
    EXPECT_EQ(com12->identity, "/dev/serial/by-id/usb-Prolific");
    EXPECT_EQ(com12->driver, "pl2303");

    RemoveComPortEntry(dir.str(), 5);
    EXPECT_FALSE(FindComPort(dir.str(), 5));
    EXPECT_TRUE(FindComPort(dir.str(), 12));
}

TEST(ComPortsTest, StraySectionsAndEntriesWithoutDeviceAreIgnored)
{
    TempDir dir;
    // Only [COMn] sections with a Device line and n in range count: Settings, COM0, COMx, COM4
    // without a device and COM256 are dropped, while com3 is kept despite its case and the blanks
    // around its value.
    testing::WriteFile(dir / "ComPorts.ini",
                       "[Settings]\nDevice=/dev/x\n[COM0]\nDevice=/dev/y\n[COMx]\nDevice=/dev/z\n"
                       "[com3]\nDevice = /dev/ttyACM0 \n[COM4]\nDriver=cdc_acm\n[COM256]\nDevice=/dev/w\n");
    const auto table = ReadComPortTable(dir.str());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].comNumber, 3);
    EXPECT_EQ(table[0].device, "/dev/ttyACM0");
}

TEST(ComPortsTest, DevicePathFallsBackToTheFixedSerialPort)
{
    TempDir dir;
    // With no table entry COMn maps to ttyS(n-1): COM1 gives ttyS0, COM4 gives ttyS3; an entry
    // overrides this.
    EXPECT_EQ(ComPortDevicePath(dir.str(), 1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(dir.str(), 4), "/dev/ttyS3");
    WriteComPortEntry(dir.str(), {4, "/dev/pts/3", "", "pty"});
    EXPECT_EQ(ComPortDevicePath(dir.str(), 4), "/dev/pts/3");
    // COM number 0 is refused.
    EXPECT_THROW(WriteComPortEntry(dir.str(), {0, "/dev/pts/3", "", ""}), std::invalid_argument);
}

} // namespace
} // namespace krt
