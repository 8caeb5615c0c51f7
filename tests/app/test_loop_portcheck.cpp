// The port check before every cycle: the single USB downloader chosen
// automatically, and no read without a configured port.
#include "app/PortCheck.h"
#include "platform/ComPorts.h"
#include "platform/IniFile.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Each case sets a port number and a list of fake port entries, then checks the number that
// AutoSelectUsbComPort leaves behind. A number below 100 is kept as it is. From 100 up, including
// 250, the number becomes 100 plus the COM number of the one present USB downloader, so 100 with
// COM7 gives 107. The number is kept when no downloader or more than one is present. Entries with
// the ftdi_sio or cdc_acm driver, or with an empty driver, do not count.
TEST(PortCheck, AutomaticSelectionTakesTheOnlyPresentUsbDownloader)
{
    // One fake port: its COM number, its driver name, and whether its device file exists.
    struct Entry {
        int com;
        const char* driver;
        bool present;
    };
    // what labels a failure; portNo is the number before selection and expected the number after
    // it.
    struct Case {
        const char* what;
        int32_t portNo;
        std::vector<Entry> entries;
        int32_t expected;
    };
    const Case cases[] = {
        {"serial port stays", 5, {{7, "cp210x", true}}, 5},
        {"100 with one USB downloader", 100, {{7, "cp210x", true}}, 107},
        {"107 with none present", 107, {{7, "cp210x", false}}, 107},
        {"107 with two", 107, {{7, "cp210x", true}, {8, "pl2303", true}}, 107},
        {"105 follows the device to COM9", 105, {{9, "pl2303", true}}, 109},
        {"a wand's own USB port is no downloader", 100, {{4, "ftdi_sio", true}, {6, "cdc_acm", true}}, 100},
        {"plain serial entries do not count", 100, {{1, "", true}, {3, "cp210x", true}}, 103},
        {"above 200 too", 250, {{2, "cp210x", true}}, 102},
    };
    // A fresh home directory for each case, so entries from one case cannot leak into the next.
    for (const Case& c : cases) {
        TempDir home;
        for (const Entry& e : c.entries) {
            // The device path is a file named tty<com> inside the home directory.
            const std::string device = (home / ("tty" + std::to_string(e.com))).string();
            // A port counts as present when its device file exists, so an absent port is an entry
            // whose file is never created.
            if (e.present)
                WriteFile(device, "");
            // The device path is passed in both path fields, together with the case's driver name.
            WriteComPortEntry(home.str(), {e.com, device, device, e.driver});
        }
        int32_t portNo = c.portNo;
        // The number is passed by reference and changed in place.
        AutoSelectUsbComPort(portNo, home.str());
        EXPECT_EQ(portNo, c.expected) << c.what;
    }
}

// A nonzero port passes silently. A zero port with no selection prompt is refused, the user is
// told why, and the INI is left alone. A zero port with a prompt takes the chosen number and
// writes it to the INI.
TEST(PortCheck, WithoutAPortTheUserIsToldAndAConfirmedChoiceIsWritten)
{
    TempDir home;
    const std::string ini = (home / "KrtAr.INI").string();
    // An unrelated key is seeded so the test can check that writing the port does not wipe the
    // rest of the file.
    WriteFile(ini, "[General]\nKrtArEnableActIdle=1\n");
    std::vector<std::string> told;
    TzPortPrompts prompts;
    // Inform only records its text, so the test can check both whether the user was told and what
    // they were told.
    prompts.Inform = [&](const std::string& text) { told.push_back(text); };

    int32_t configured = 4;
    EXPECT_TRUE(EnsureComPortSetUp(configured, ini, "Comunication", "KrtArComPort", prompts));
    EXPECT_TRUE(told.empty());

    // 0 counts as "no port configured"; SelectComPort is still unset at this point.
    int32_t none = 0;
    EXPECT_FALSE(EnsureComPortSetUp(none, ini, "Comunication", "KrtArComPort", prompts)) << "no dialog: refused";
    EXPECT_EQ(told, std::vector<std::string>{"Please set up COM port before using hardware."});
    EXPECT_FALSE(IniFile(ini).ValueExists("Comunication", "KrtArComPort"));

    // The prompt stands in for a user who picks 103 in a dialog and confirms it.
    prompts.SelectComPort = [](int32_t& portNo) {
        portNo = 103;
        return true;
    };
    // The section and key are passed padded with spaces, yet the value is read back under the bare
    // names, so both are trimmed before writing.
    EXPECT_TRUE(EnsureComPortSetUp(none, ini, " Comunication ", " KrtArComPort", prompts));
    EXPECT_EQ(none, 103);
    EXPECT_EQ(IniFile(ini).ReadInteger("Comunication", "KrtArComPort", 0), 103);
    EXPECT_TRUE(IniFile(ini).ReadBool("General", "KrtArEnableActIdle", false)) << "the rest of the file stays";
}

} // namespace
} // namespace krt
