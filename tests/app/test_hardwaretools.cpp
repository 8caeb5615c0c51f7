// The hardware tools launcher: QZUTIL.INI contents, the tool found beside the
// program or in PATH, started without a shell and without waiting.
#include "app_ui/HardwareTools.h"

#include "common/QtWaitFor.h"
#include "common/TempDir.h"
#include "platform/IniFile.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace krt {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFile;

// A stand-in tool that records its arguments and working directory, after a
// pause long enough to show that nobody waits for it.
void WriteFakeTool(const std::filesystem::path& file, int pauseSeconds)
{
    // The script sleeps first, then writes started.tmp and renames it to started.txt, so a poller
    // sees either no file or a complete one; "args:$#:$*" records the argument count and list, pwd
    // the working directory.
    WriteFile(file, "#!/bin/sh\nsleep " + std::to_string(pauseSeconds) +
                        "\n{ echo \"args:$#:$*\"; pwd; } > started.tmp\nmv started.tmp started.txt\n");
    // owner_all sets the mode to read, write and execute for the owner only, enough for the
    // launcher to run the script.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// The file starts in CRLF form with a key the writer does not set; the list below covers the keys
// written in both sections plus OwnKey, which must survive.
TEST(HardwareToolsTest, ConfigurationForPort104KeepsOtherKeys)
{
    TempDir dir;
    const auto ini = dir / "QZUTIL.INI";
    WriteFile(ini, "[Setup]\r\nOwnKey=kept\r\ncomport=3\r\n");
    WriteHardwareToolsConfig(ini.string(), 104);

    const IniFile file(ini.string());
    struct Expected {
        const char *section, *key, *value;
    };
    for (const Expected& e : {Expected{"Setup", "Caption", "HVT Hardware Tools"}, Expected{"Setup", "DISTRIBUTOR", "0"},
                              Expected{"Setup", "CanSetup", "0"}, Expected{"Setup", "CanCreateCmdBtn", "0"},
                              Expected{"Setup", "comport", "104"}, Expected{"Setup", "TapiDeviceName", ""},
                              Expected{"Setup", "JnqComPort", "104"}, Expected{"Downloading", "CanUseJNQHardware", "0"},
                              Expected{"Setup", "OwnKey", "kept"}}) {
        // With "?" as the default, a missing key reads as "?", so the expected empty
        // TapiDeviceName cannot pass by absence; ValueExists names a missing key directly.
        EXPECT_TRUE(file.ValueExists(e.section, e.key)) << e.key;
        EXPECT_EQ(file.ReadString(e.section, e.key, "?"), e.value) << e.key;
    }
}

TEST(HardwareToolsTest, StartsTheToolBesideTheProgramWithoutWaiting)
{
    TempDir dir;
    WriteFakeTool(dir / "QzUtil", 1);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(LaunchHardwareTools(dir.str(), 104));
    // The fake tool sleeps one second, so a return under 900 ms shows the launcher did not wait
    // for it to finish.
    EXPECT_LT(elapsed.elapsed(), 900) << "the launcher waited for the tool";
    EXPECT_TRUE(std::filesystem::exists(dir / "QZUTIL.INI"));

    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "started.txt"); }, 10000));
    // "args:0:" means no arguments were passed; canonical resolves symlinks in the temp path so it
    // matches the working directory the tool prints.
    EXPECT_EQ(ReadFile(dir / "started.txt"), "args:0:\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(HardwareToolsTest, FindsTheToolInPathWhenNotBesideTheProgram)
{
    TempDir app, bin;
    WriteFakeTool(bin / "QzUtil", 0);
    // getenv returns null when PATH is unset, hence the fallback to an empty string.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // bin goes first in PATH, so the only QzUtil to be found is there.
    setenv("PATH", (bin.str() + ":" + oldPath).c_str(), 1);
    EXPECT_EQ(FindHardwareTool(app.str()), (bin / "QzUtil").string());
    WriteFakeTool(app / "QzUtil", 0);
    // With a QzUtil in both places, the one in the application directory wins over PATH.
    EXPECT_EQ(FindHardwareTool(app.str()), (app / "QzUtil").string()) << "the application directory comes first";
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(HardwareToolsTest, NoToolStillWritesTheFileAndAnUnwritableFileStartsNothing)
{
    TempDir dir;
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH names only dir, which holds no QzUtil, so no tool is found; the launch returns false
    // yet still writes the INI with comport 5.
    setenv("PATH", dir.str().c_str(), 1);
    EXPECT_FALSE(LaunchHardwareTools(dir.str(), 5));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(IniFile((dir / "QZUTIL.INI").string()).ReadInteger("Setup", "comport", 0), 5);

    // The application directory does not exist, so the INI cannot be written and the launcher
    // throws std::system_error.
    EXPECT_THROW(LaunchHardwareTools((dir / "no" / "such").string(), 5), std::system_error);
}

} // namespace
} // namespace krt
