// Port discovery over fake sysfs trees: what counts as a serial device, its
// driver and identity, and COM numbers that stay with a device across
// re-plugging and restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/SysfsFixture.h"
#include "common/TempDir.h"
#include "platform/IniFile.h"
#include "platform/PortTable.h"

namespace krt {
namespace {

using testing::SysfsFixture;
using testing::TempDir;

constexpr const char* kCp2102ById = "usb-Silicon_Labs_CP2102_0001-if00-port0";

struct PortTableTest : ::testing::Test {
    TempDir dir;
    // Fake sysfs and device trees under the temp directory; appDir holds the program's
    // ComPorts.ini.
    SysfsFixture machine{dir / "machine"};
    std::string appDir = (dir / "app").string();

    void SetUp() override { std::filesystem::create_directories(appDir); }

    // A fresh table object each time, as a restarted program would have.
    PortTable Scan()
    {
        // Refresh scans the trees and records numbers in ComPorts.ini under appDir, which later
        // scans and IniFile reads see.
        PortTable table(appDir, machine.Roots());
        table.Refresh();
        return table;
    }
    // Returns an empty name when no device is present at that number.
    static std::string NameAt(const PortTable& table, int com)
    {
        const PresentPort* port = table.FindPresent(com);
        return port ? port->device.name : "";
    }
};

TEST_F(PortTableTest, ListsRealSerialDevicesWithTheirDriversAndIdentities)
{
    machine.AddUart(0);
    machine.AddUart(1, /*phantom=*/true);
    machine.AddConsole("tty1");
    machine.AddUsb("ttyUSB0", "cp210x", "0001", kCp2102ById, "1-1");
    machine.AddUsb("ttyACM0", "cdc_acm", "", "", "1-2");

    const auto devices = ListSerialDevices(machine.Roots());
    // The phantom UART and the console are left out, leaving three devices, listed here in name
    // order.
    ASSERT_EQ(devices.size(), 3u);
    const std::string dev = machine.Roots().dev;

    EXPECT_EQ(devices[0].name, "ttyACM0");
    EXPECT_EQ(devices[0].driver, "cdc_acm");
    EXPECT_EQ(devices[0].identity, "usb:10c4:ea60:1-2:00") << "no serial number: the USB socket stands in";

    EXPECT_EQ(devices[1].name, "ttyS0");
    EXPECT_EQ(devices[1].driver, "serial") << "the driver above the serial-base port and controller";
    // The UART has no stable link, so its device path serves as its identity.
    EXPECT_EQ(devices[1].identity, dev + "/ttyS0");

    EXPECT_EQ(devices[2].name, "ttyUSB0");
    EXPECT_EQ(devices[2].devicePath, dev + "/ttyUSB0");
    EXPECT_EQ(devices[2].driver, "cp210x");
    // A USB device with a by-id link is identified by that link.
    EXPECT_EQ(devices[2].identity, dev + "/serial/by-id/" + kCp2102ById);
}

TEST_F(PortTableTest, MissingOrUnreadableTtyClass)
{
    // A missing tty class means no devices; a plain file in its place is an error.
    std::filesystem::remove_all(machine.SysRoot() / "class" / "tty");
    EXPECT_TRUE(ListSerialDevices(machine.Roots()).empty());
    testing::WriteFile(machine.SysRoot() / "class" / "tty", "not a folder");
    EXPECT_THROW(ListSerialDevices(machine.Roots()), PortTableError);
}

TEST_F(PortTableTest, FirstSightGivesFixedAndLowestFreeNumbers)
{
    machine.AddUart(0);
    machine.AddUart(2);
    machine.AddUart(1, /*phantom=*/true);
    machine.AddUsb("ttyUSB0", "cp210x", "0001", kCp2102ById, "1-1");
    machine.AddUsb("ttyUSB1", "pl2303", "0002", "", "1-2");

    // Worked numbering: ttyS0 and ttyS2 keep their fixed COM1 and COM3; the phantom ttyS1 does not
    // hold COM2, so ttyUSB0 takes that lowest free number, and ttyUSB1 gets COM4.
    const PortTable table = Scan();
    EXPECT_EQ(NameAt(table, 1), "ttyS0");
    EXPECT_EQ(NameAt(table, 2), "ttyUSB0") << "a phantom slot does not hold its number";
    EXPECT_EQ(NameAt(table, 3), "ttyS2");
    EXPECT_EQ(NameAt(table, 4), "ttyUSB1");
    EXPECT_EQ(table.Present().size(), 4u);

    // The numbers are written to ComPorts.ini with each device's driver and identity.
    const IniFile ini(appDir + "/ComPorts.ini");
    EXPECT_EQ(ini.ReadString("COM2", "Driver", ""), "cp210x");
    EXPECT_EQ(ini.ReadString("COM2", "Identity", ""), machine.Roots().dev + "/serial/by-id/" + kCp2102ById);
    EXPECT_EQ(ini.ReadString("COM4", "Identity", ""), "usb:067b:ea60:0002:00");
}

TEST_F(PortTableTest, NumbersStayAcrossReplugAndRestart)
{
    machine.AddUsb("ttyUSB0", "cp210x", "0001", kCp2102ById, "1-1");
    machine.AddUsb("ttyUSB1", "pl2303", "0002", "", "1-2");
    Scan(); // COM1 and COM2

    // Both unplugged: still reserved, no longer present.
    machine.Remove("ttyUSB0");
    machine.Remove("ttyUSB1");
    // Unplugged devices keep their numbers reserved but are not listed as present.
    PortTable table = Scan();
    EXPECT_TRUE(table.IsReserved(1));
    EXPECT_TRUE(table.IsReserved(2));
    EXPECT_TRUE(table.Present().empty());

    // Plugged back the other way round, into other sockets: the kernel names
    // swap, the numbers follow the devices and the paths are brought up to date.
    machine.AddUsb("ttyUSB0", "pl2303", "0002", "", "1-3");
    machine.AddUsb("ttyUSB1", "cp210x", "0001", kCp2102ById, "1-4");
    machine.AddUsb("ttyACM0", "cdc_acm", "W7", "", "1-5");
    table = Scan();
    // Numbers follow identities: the by-id link brings the first adapter back to COM1 and the
    // serial-based identity brings the second to COM2, while the new ttyACM0 gets COM3.
    EXPECT_EQ(NameAt(table, 1), "ttyUSB1");
    EXPECT_EQ(NameAt(table, 2), "ttyUSB0");
    EXPECT_EQ(NameAt(table, 3), "ttyACM0");
    // The stored device path was updated, so the plain lookup by number now gives the new kernel
    // name.
    EXPECT_EQ(ComPortDevicePath(appDir, 1), machine.Roots().dev + "/ttyUSB1");

    // A restart (fresh object, same table) changes nothing.
    const PortTable restarted = Scan();
    EXPECT_EQ(NameAt(restarted, 1), "ttyUSB1");
    EXPECT_EQ(NameAt(restarted, 2), "ttyUSB0");
    EXPECT_EQ(NameAt(restarted, 3), "ttyACM0");
}

TEST_F(PortTableTest, FixedPortWhoseNumberIsTakenStaysUnnumbered)
{
    machine.AddUsb("ttyUSB0", "cp210x", "0001", kCp2102ById);
    Scan(); // the adapter takes COM1
    machine.Remove("ttyUSB0");
    machine.AddUart(0); // a UART card added later would be COM1

    const PortTable table = Scan();
    EXPECT_TRUE(table.IsReserved(1));
    // ttyS0 would be COM1, but that number is reserved for the unplugged adapter, so the UART gets
    // no number and is not present.
    EXPECT_EQ(table.FindPresent(1), nullptr) << "COM1 still belongs to the unplugged adapter";
    EXPECT_TRUE(table.Present().empty());
}

TEST_F(PortTableTest, PseudoTerminalEntriesArePresentWhileTheTerminalExists)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // An entry for a live pseudo-terminal counts as present with its stored driver; the entry for
    // a path that does not exist does not.
    WriteComPortEntry(appDir, {5, slave, slave, "cp210x"});
    WriteComPortEntry(appDir, {6, "/dev/pts/999999", "", "cp210x"});

    PortTable table = Scan();
    ASSERT_NE(table.FindPresent(5), nullptr);
    EXPECT_EQ(table.FindPresent(5)->device.driver, "cp210x");
    EXPECT_EQ(table.FindPresent(6), nullptr);

    ::close(master);
    // After the master is closed the entry stays reserved but no longer present.
    table = Scan();
    EXPECT_EQ(table.FindPresent(5), nullptr);
    EXPECT_TRUE(table.IsReserved(5));
}

TEST_F(PortTableTest, RootsComeFromTheEnvironment)
{
    // The scope makes the environment point at the fake trees, so FromEnvironment must return the
    // same roots.
    const SysfsFixture::EnvironmentScope scope(machine);
    const PortTableRoots roots = PortTableRoots::FromEnvironment();
    EXPECT_EQ(roots.sysfs, machine.Roots().sysfs);
    EXPECT_EQ(roots.dev, machine.Roots().dev);
}

TEST(PortTableNames, FixedNumbers)
{
    // ttyS followed by digits gives that number plus one; any other name, including bare ttyS and
    // ttySAC0, gives 0.
    EXPECT_EQ(FixedComNumberOfName("ttyS0"), 1);
    EXPECT_EQ(FixedComNumberOfName("ttyS31"), 32);
    EXPECT_EQ(FixedComNumberOfName("ttyUSB0"), 0);
    EXPECT_EQ(FixedComNumberOfName("ttyS"), 0);
    EXPECT_EQ(FixedComNumberOfName("ttySAC0"), 0);
}

} // namespace
} // namespace krt
