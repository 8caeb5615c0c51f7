// Port tests and lists on fake machines, the automatic USB selection and the
// port check before a cycle.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>

#include "PortFixture.h"
#include "common/KrtSim.h"
#include "config_ui/RadioGroup.h"
#include "config_ui/ZSelCom.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"

namespace krt {
namespace {

using testing::PortFixture;
using Items = std::vector<std::string>;

Items SerialList(const TzPortSource& source)
{
    Items items;
    GetSerialPortList(items, source);
    return items;
}
Items UsbList(const TzPortSource& source)
{
    Items items;
    ScanUsbSerialPorts(items, source);
    return items;
}
Items AllList(const TzPortSource& source)
{
    Items items;
    ScanAllComPorts(items, source);
    return items;
}

using PortDiscoveryTest = PortFixture;

TEST_F(PortDiscoveryTest, UsbAdapterIsLabelledAndKeptOffThePlainList)
{
    PlugUart(1);
    PlugUsb(5, "cp210x");
    PlugUsb(6, "ch341"); // a USB chip none of the rules knows: a plain port

    EXPECT_EQ(UsbList(source), (Items{"COM5 (KRT)"}));
    // The plain list holds the UART and the unknown chip, but never the labelled adapter.
    EXPECT_EQ(SerialList(source), (Items{"COM1", "COM6"}));
    // The all-ports list starts with the automatic entry and then goes by port number, labels
    // included.
    EXPECT_EQ(AllList(source), (Items{"Automatic USB Selection", "COM1", "COM5 (KRT)", "COM6"}));
    EXPECT_TRUE(IsUsbSerialPort("COM5", source));
    EXPECT_FALSE(IsUsbSerialPort("COM6", source));
    // A port without a label keeps its plain name as its caption.
    EXPECT_EQ(GetUsbSerialPortCaption("COM6", source), "COM6");
}

TEST_F(PortDiscoveryTest, DriverRulesAndTheirPrecedence)
{
    struct Row {
        const char* driver;
        bool usb;
        const char* label;
    };
    // Matching ignores case. When a string names several drivers, the Usb Wand drivers (ftdi_sio,
    // cdc_acm) win over the chips, and cp210x wins over pl2303. An empty driver is not a USB
    // driver.
    const Row rows[] = {
        {"cp210x", true, " (KRT)"},
        {"pl2303", true, " (QZA)"},
        {"ftdi_sio", true, " (Usb Wand)"},
        {"cdc_acm", true, " (Usb Wand)"},
        {"CP210X", true, " (KRT)"},
        {"cp210x pl2303", true, " (KRT)"},
        {"cp210x+cdc_acm", true, " (Usb Wand)"},
        {"pl2303,ftdi_sio", true, " (Usb Wand)"},
        {"ch341", false, ""},
        {"serial", false, ""},
        {"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.driver);
        EXPECT_EQ(IsUsbSerialDriver(row.driver), row.usb);
        EXPECT_EQ(UsbSerialDriverLabel(row.driver), row.label);
    }
}

TEST_F(PortDiscoveryTest, DeviceMatchingTheChipAndTheWandRuleListsAsWand)
{
    // The simulator's way of posing as a device: a pseudo-terminal entered
    // with a driver tag.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The entry points at the slave's path with an empty by-id name and a two-driver tag; the
    // combined rule gives the Usb Wand label.
    WriteComPortEntry(appDir, {3, ::ptsname(master), "", "cp210x cdc_acm"});
    EXPECT_EQ(UsbList(source), (Items{"COM3 (Usb Wand)"}));
    EXPECT_EQ(GetUsbSerialPortCaption("COM3", source), "COM3 (Usb Wand)");
    ::close(master);
    // Once the master is closed, the slave's path is gone, and the port leaves the list.
    EXPECT_TRUE(UsbList(source).empty());
}

TEST_F(PortDiscoveryTest, PortNumbersOfTheLists)
{
    PlugUart(2);
    PlugUart(150); // ttyS149: present, but beyond the lists
    EXPECT_EQ(SerialList(source), (Items{"COM2"}));
    // The single checks go beyond the lists' range, so COM150 counts as both available and
    // installed.
    EXPECT_TRUE(IsComPortAvailable("COM150", source));
    EXPECT_TRUE(IsComPortInstalled("COM150", source));
    EXPECT_EQ(AllList(source), (Items{"Automatic USB Selection", "COM2"}));
}

TEST_F(PortDiscoveryTest, NamesTheInstallationTestRefuses)
{
    struct Row {
        const char* name;
        const char* message;
    };
    const Row rows[] = {
        {"COM257", "Processing not available for Com Port: COM257"},
        {"COMX", "Wrong COM port name: COMX"},
        {"COM", "Wrong COM port name: COM"},
        {"COM-1", "Wrong COM port name: COM-1"},
        {"COM0", "Wrong COM port name: COM0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ADD_FAILURE records a failure when no exception came; the message of any exception that
        // did come is compared with the row.
        try {
            IsComPortInstalled(row.name, source);
            ADD_FAILURE() << "no error";
        } catch (const EzComPortError& error) {
            EXPECT_EQ(std::string(error.what()), row.message);
        }
    }
    // COM256 is a valid name that is simply not installed, so 256 is the highest number checked
    // and 257 the first one refused.
    EXPECT_FALSE(IsComPortInstalled("COM256", source));
}

TEST_F(PortDiscoveryTest, UnpluggedPortIsInstalledButInNoList)
{
    PlugUsb(4, "cp210x");
    PlugUart(1);
    ASSERT_EQ(UsbList(source).size(), 1u);
    // Unplugging removes the device but not its ComPorts.ini entry, so the port stays installed
    // but is not available.
    Unplug(4);
    EXPECT_TRUE(IsComPortInstalled("COM4", source));
    EXPECT_FALSE(IsComPortAvailable("COM4", source));
    EXPECT_FALSE(IsUsbSerialPort("COM4", source));
    EXPECT_TRUE(UsbList(source).empty());
    EXPECT_EQ(SerialList(source), (Items{"COM1"}));
    EXPECT_EQ(AllList(source), (Items{"Automatic USB Selection", "COM1"}));
}

TEST_F(PortDiscoveryTest, PresentButUnreservedPlainPortIsNotInTheAllPortsList)
{
    // COM2 belongs to an unplugged adapter, so the UART ttyS1 that would be
    // COM2 gets no number of its own.
    WriteComPortEntry(appDir, {2, "/dev/ttyUSB9", "usb-elsewhere", "cp210x"});
    PlugUart(2);
    // Only the automatic entry is left.
    EXPECT_EQ(AllList(source), (Items{"Automatic USB Selection"}));
    EXPECT_FALSE(IsComPortAvailable("COM2", source));
}

TEST_F(PortDiscoveryTest, NameComparisons)
{
    PlugUart(3);
    // Names compare without regard to case, but leading spaces are not trimmed here.
    EXPECT_TRUE(IsComPortAvailable("com3", source));
    EXPECT_FALSE(IsComPortAvailable(" COM3", source)) << "availability compares whole names";
    PlugUsb(7, "pl2303");
    EXPECT_TRUE(IsUsbSerialPort(" com7 ", source)) << "the USB test trims";
    // A name without digits gives 0. EntryPortNumber trims and ignores a trailing label, and the
    // automatic entry gives 0.
    EXPECT_EQ(ComPortNumber("COM12"), 12);
    EXPECT_EQ(ComPortNumber("COMX"), 0);
    EXPECT_EQ(EntryPortNumber(" COM7 (QZA)"), 7);
    EXPECT_EQ(EntryPortNumber("Automatic USB Selection"), 0);
}

TEST_F(PortDiscoveryTest, UnreadableSysfsIsReportedWithItsPath)
{
    // With the class folder missing, the lists are empty and no error is raised.
    std::filesystem::remove_all(machine.SysRoot() / "class" / "tty");
    EXPECT_TRUE(SerialList(source).empty());
    EXPECT_FALSE(IsComPortAvailable("COM1", source));
    // A regular file in its place cannot be listed, so the scan throws, and the message names the
    // path.
    testing::WriteFile(machine.SysRoot() / "class" / "tty", "");
    try {
        UsbList(source);
        ADD_FAILURE() << "no error";
    } catch (const EzComPortError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to open register key: " + (machine.SysRoot() / "class" / "tty").string());
    }
}

TEST_F(PortDiscoveryTest, DefaultSourceFollowsTheEnvironment)
{
    // The scope sets both variables for this test, and DefaultPortSource picks them up.
    const testing::SysfsFixture::EnvironmentScope scope(machine);
    const TzPortSource fromEnvironment = DefaultPortSource();
    EXPECT_EQ(fromEnvironment.Roots.sysfs, machine.Roots().sysfs);
    EXPECT_EQ(fromEnvironment.Roots.dev, machine.Roots().dev);
}

// ---------------------------------------------------------------------------
// Automatic USB selection

TEST_F(PortDiscoveryTest, AutomaticSelection)
{
    struct Row {
        int32_t portNo;
        std::vector<int> usbPorts;
        int32_t expected;
    };
    // 100 with one port 7 becomes 107. 107 with no port, or with two ports, stays 107. 105 with
    // only port 9 becomes 109. 250 with port 4 becomes 104. 99 and 0 are not changed.
    const Row rows[] = {
        {100, {7}, 107}, {107, {}, 107}, {107, {7, 8}, 107}, {105, {9}, 109},
        {99, {7}, 99},   {0, {7}, 0},    {250, {4}, 104},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh machine and app folder, so the entries of earlier rows cannot
        // count.
        testing::TempDir scratch;
        testing::SysfsFixture box(scratch / "machine");
        const TzPortSource here{scratch.str(), box.Roots()};
        box.AddUart(0); // a plain port never counts
        for (int com : row.usbPorts) {
            // No by-id link is made, and each device gets its own socket, so devices in one row do
            // not collide.
            box.AddUsb(KernelName(com), "cp210x", std::to_string(com), "", "1-" + std::to_string(com));
            WriteComPortEntry(scratch.str(), {com, box.Roots().dev + "/" + KernelName(com),
                                              "usb:10c4:ea60:" + std::to_string(com) + ":00", "cp210x"});
        }
        int32_t portNo = row.portNo;
        AutoSelectUsbComPort(portNo, here);
        EXPECT_EQ(portNo, row.expected) << "from " << row.portNo << " with " << row.usbPorts.size() << " USB ports";
    }
}

TEST_F(PortDiscoveryTest, SimulatorPosingAsUsbDownloaderIsSelectedAutomatically)
{
    PlugUart(1);
    testing::KrtSim::Options usb;
    usb.usb = true;
    int32_t portNo = 100;
    {
        // While the simulator lives, it lists as COM7 with the KRT label.
        testing::KrtSim sim("{}", appDir, 7, usb);
        EXPECT_EQ(UsbList(source), (Items{"COM7 (KRT)"}));
        AutoSelectUsbComPort(portNo, source);
        EXPECT_EQ(portNo, 107);
    }
    // Gone again: the number found last time stays.
    AutoSelectUsbComPort(portNo, source);
    EXPECT_EQ(portNo, 107);
    EXPECT_TRUE(UsbList(source).empty());
}

TEST(AutomaticResolution, CountsLabelledEntriesAfterTheFirst)
{
    // The first entry is skipped whatever its text. Exactly one labelled entry gives 100 plus its
    // number; two, none, or an empty list give std::nullopt.
    EXPECT_EQ(ResolveAutomaticUsbPort({"Automatic (USB) Selection", "COM1", "COM4 (KRT)"}), 104);
    EXPECT_EQ(ResolveAutomaticUsbPort({"Automatic USB Selection", "COM4 (KRT)", "COM9 (Usb Wand)"}), std::nullopt);
    EXPECT_EQ(ResolveAutomaticUsbPort({"Automatic USB Selection", "COM1"}), std::nullopt);
    EXPECT_EQ(ResolveAutomaticUsbPort({}), std::nullopt);
}

// ---------------------------------------------------------------------------
// The port check before a cycle

struct PortSetUpTest : PortFixture {
    std::string ini = appDir + "/KrtAr.INI";
    std::vector<std::string> informed;
    int selections = 0;

    TzComPortPrompts Prompts(bool confirm, int32_t choice)
    {
        TzComPortPrompts prompts;
        prompts.Inform = [this](const std::string& text) { informed.push_back(text); };
        prompts.SelectComPort = [this, confirm, choice](int32_t& portNo) {
            ++selections;
            if (confirm)
                portNo = choice;
            return confirm;
        };
        return prompts;
    }
};

TEST_F(PortSetUpTest, ConfiguredPortPassesWithoutAsking)
{
    int32_t portNo = 105;
    // A port that is already set needs no prompt, and the INI file is never touched.
    EXPECT_TRUE(EnsureComPortSetUp(portNo, ini, "Comunication", "KrtArComPort", Prompts(true, 3)));
    EXPECT_EQ(portNo, 105);
    EXPECT_TRUE(informed.empty());
    EXPECT_EQ(selections, 0);
}

TEST_F(PortSetUpTest, NoPortAsksAndStoresTheChoice)
{
    testing::WriteFile(ini, "[Comunication]\r\nKrtArComPort=0\r\n[General]\r\nKrtArEnableActIdle=1\r\n");
    int32_t portNo = 0;
    // A declined selection informs the user, returns false and leaves the stored 0 alone.
    EXPECT_FALSE(EnsureComPortSetUp(portNo, ini, "Comunication", "KrtArComPort", Prompts(false, 0)));
    EXPECT_EQ(informed, (std::vector<std::string>{"Please set up COM port before using hardware."}));
    EXPECT_EQ(IniFile(ini).ReadInteger("Comunication", "KrtArComPort", -1), 0);

    // The padded section and key names are trimmed, so the write lands in the existing key, and
    // the other section survives.
    EXPECT_TRUE(EnsureComPortSetUp(portNo, ini, " Comunication ", " KrtArComPort ", Prompts(true, 104)));
    EXPECT_EQ(portNo, 104);
    EXPECT_EQ(IniFile(ini).ReadInteger("Comunication", "KrtArComPort", -1), 104);
    EXPECT_EQ(IniFile(ini).ReadInteger("General", "KrtArEnableActIdle", -1), 1);
}

TEST_F(PortSetUpTest, WithoutWindowsTheTextIsLoggedAndTheActivityEnds)
{
    std::vector<std::string> logged;
    TzComPortPrompts prompts;
    prompts.Log = [&](const std::string& text) { logged.push_back(text); };
    int32_t portNo = 0;
    // With only Log set, the text is logged, false comes back, and no INI file is created.
    EXPECT_FALSE(EnsureComPortSetUp(portNo, ini, "Comunication", "KrtArComPort", prompts));
    EXPECT_EQ(logged, (std::vector<std::string>{"Please set up COM port before using hardware."}));
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(PortSetUpTest, WithWindowsTheBoxThenTheSerialPortDialog)
{
    PlugUart(2);
    // The scope makes anything built from DefaultPortSource see the fake machine.
    const testing::SysfsFixture::EnvironmentScope scope(machine);
    SetApplicationDirectory(appDir);

    const auto pressOk = [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Please set up COM port before using hardware.");
        box->button(QMessageBox::Ok)->click();
    };
    {
        // ModalAnswerer polls every 20 ms while EnsureComPortSetUp runs its modal windows. It
        // presses OK on the message box, then cancels the serial port dialog.
        testing::ModalAnswerer answers({pressOk, [](QWidget* modal) {
                                            auto* dialog = qobject_cast<TZSelComPort*>(modal);
                                            ASSERT_NE(dialog, nullptr);
                                            dialog->bbtnCancel->click();
                                        }});
        int32_t portNo = 0;
        EXPECT_FALSE(EnsureComPortSetUp(portNo, ini, "Comunication", "KrtArComPort", WindowedComPortPrompts()));
        EXPECT_EQ(answers.Answered(), 2u);
        // A cancelled dialog writes nothing.
        EXPECT_FALSE(std::filesystem::exists(ini));
    }
    {
        testing::ModalAnswerer answers({pressOk, [](QWidget* modal) {
                                            auto* dialog = qobject_cast<TZSelComPort*>(modal);
                                            ASSERT_NE(dialog, nullptr);
                                            // Index 0 is COM2, the only serial port.
                                            dialog->rgCOM->SetItemIndex(0);
                                            dialog->bbtnOK->click();
                                        }});
        int32_t portNo = 0;
        EXPECT_TRUE(EnsureComPortSetUp(portNo, ini, "Comunication", "KrtArComPort", WindowedComPortPrompts()));
        EXPECT_EQ(portNo, 2);
        EXPECT_EQ(IniFile(ini).ReadInteger("Comunication", "KrtArComPort", -1), 2);
    }
    // Reset so later tests do not inherit this test's application directory.
    SetApplicationDirectory("");
}

} // namespace
} // namespace krt
