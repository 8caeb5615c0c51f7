/*
 * Checks how the application, installed-data and runtime directory paths are resolved from an
 * explicitly set directory, environment variables and the account's defaults, and what is created
 * on disk for them. Nested blocks with ScopedEnv decide which variables are set at each assertion.
 * SetApplicationDirectory is process-wide state, so each test that sets it clears it with ""
 * before it ends, and later tests see only the environment rules again. Every returned directory
 * is expected to end with a slash.
 */
#include "platform/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/ScopedEnv.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::WriteFile;

// Uses lstat, so a symlink reports its own mode and not its target's. Masking with 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits, so the result compares
// directly with 0700. A failed lstat records a failure and returns the zeroed mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ApplicationDirectory, HomeOptionBeatsEnvironmentBeatsTheUsersDefault)
{
    TempDir dir;
    // Clears any directory left set by an earlier test, so only the environment decides the first
    // assertions.
    SetApplicationDirectory("");
    ScopedEnv dataHome("XDG_DATA_HOME", dir.str() + "/data");
    {
        ScopedEnv noHome("KRTAR_HOME", std::nullopt);
        // With KRTAR_HOME unset, the directory is XDG_DATA_HOME plus krtar/, and
        // ExplicitApplicationDirectory returns empty because nothing was chosen explicitly.
        EXPECT_EQ(ApplicationDirectory(), dir.str() + "/data/krtar/");
        EXPECT_EQ(ExplicitApplicationDirectory(), "");
        EXPECT_NE(ApplicationDirectory(), ExecutableDirectory()) << "an installed program's directory is read-only";
        // ExecutableDirectory must already end with a slash, since the binary's name is appended
        // to it directly.
        EXPECT_TRUE(std::filesystem::exists(ExecutableDirectory() + "test_platform"));
    }
    ScopedEnv home("KRTAR_HOME", dir.str() + "/env");
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/env/");
    EXPECT_EQ(ExplicitApplicationDirectory(), dir.str() + "/env/");

    // The set directory wins although KRTAR_HOME is still set in this scope.
    SetApplicationDirectory(dir.str() + "/option/");
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/option/");
    EXPECT_EQ(ExplicitApplicationDirectory(), dir.str() + "/option/");
    SetApplicationDirectory("relative");
    // A relative setting is resolved against the working directory: "relative" becomes
    // <cwd>/relative/.
    EXPECT_EQ(ApplicationDirectory(), std::filesystem::current_path().string() + "/relative/");
    SetApplicationDirectory("");
    // Clearing the setting falls back to KRTAR_HOME, not to the default.
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/env/");
}

TEST(ApplicationDirectory, DefaultFollowsXdgDataHomeElseTheHomeDirectory)
{
    struct Case {
        std::optional<std::string> dataHome;
        std::string home;
        std::string expected;
    };
    // A trailing slash on either variable is not doubled. An unset, empty or relative
    // XDG_DATA_HOME falls back to HOME/.local/share/krtar/.
    const Case cases[] = {
        {"/srv/data", "/home/guard", "/srv/data/krtar/"},
        {"/srv/data/", "/home/guard", "/srv/data/krtar/"},
        {std::nullopt, "/home/guard", "/home/guard/.local/share/krtar/"},
        {"", "/home/guard/", "/home/guard/.local/share/krtar/"},
        {"relative/data", "/home/guard", "/home/guard/.local/share/krtar/"}, // not absolute: ignored
    };
    for (const Case& c : cases) {
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultApplicationDirectory(), c.expected) << c.dataHome.value_or("(unset)") << " " << c.home;
    }
    ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    // With both variables unset, the default still comes from the account, so only its suffix can
    // be checked.
    EXPECT_TRUE(DefaultApplicationDirectory().ends_with("/.local/share/krtar/")) << "the account's home directory";
}

TEST(ReadOnlyFiles, ApplicationDirectoryFirstThenTheInstalledData)
{
    TempDir dir;
    ScopedEnv data("KRTAR_DATA_DIR", dir.str() + "/share");
    SetApplicationDirectory(dir.str() + "/home");
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "share" / "icons");
    WriteFile(dir / "share" / "Version.ini", "installed");
    WriteFile(dir / "share" / "icons" / "detect_0.png", "installed");
    WriteFile(dir / "home" / "QZ1.Jpg", "own");
    WriteFile(dir / "share" / "QZ1.Jpg", "installed");

    // KRTAR_DATA_DIR replaces the whole list with exactly one entry, and a slash is appended to
    // it.
    EXPECT_EQ(InstalledDataDirectories(), std::vector<std::string>{dir.str() + "/share/"});
    EXPECT_EQ(FindReadOnlyFile("Version.ini"), dir.str() + "/share/Version.ini");
    EXPECT_EQ(FindReadOnlyFile("icons/detect_0.png"), dir.str() + "/share/icons/detect_0.png");
    EXPECT_EQ(FindReadOnlyFile("QZ1.Jpg"), dir.str() + "/home/QZ1.Jpg") << "the user's own copy wins";
    // A file found nowhere still yields its path in the application directory, so a caller can
    // create it there. FindInstalledDataFile returns empty instead.
    EXPECT_EQ(FindReadOnlyFile("KRT.Jpg"), dir.str() + "/home/KRT.Jpg") << "nowhere: the application directory's path";
    EXPECT_EQ(FindInstalledDataFile("KRT.Jpg"), "");
    std::filesystem::create_directories(dir / "share" / "Logs");
    EXPECT_EQ(FindInstalledDataFile("Logs"), "") << "only files count";
    SetApplicationDirectory("");
}

TEST(ReadOnlyFiles, InstalledDataIsFoundBesideTheProgramFirst)
{
    ScopedEnv data("KRTAR_DATA_DIR", std::nullopt);
    const std::vector<std::string> directories = InstalledDataDirectories();
    ASSERT_FALSE(directories.empty());
    // ExecutableDirectory ends with a slash, so the first parent_path only drops the empty last
    // element: /p/bin/ becomes /p/bin, then /p, and the expected entry is /p/share/krtar.
    const std::filesystem::path beside =
        (std::filesystem::path(ExecutableDirectory()).parent_path().parent_path() / "share" / "krtar")
            .lexically_normal();
    EXPECT_EQ(directories.front(), beside.string() + "/") << "a moved installation finds its own data";
    for (const std::string& directory : directories)
        EXPECT_TRUE(directory.ends_with("/krtar/")) << directory;
}

// KRTAR_RUNTIME_DIR is used as given. XDG_RUNTIME_DIR gets a quorzan subdirectory. Otherwise
// /tmp/quorzan-<euid>/ is used. Each directory created is mode 0700.
TEST(RuntimeDirectory, EnvironmentPrecedenceAndPrivateCreation)
{
    TempDir dir;
    {
        ScopedEnv own("KRTAR_RUNTIME_DIR", dir.str() + "/run");
        EXPECT_EQ(RuntimeDirectory(), dir.str() + "/run/");
        EXPECT_EQ(ModeOf(dir.str() + "/run"), 0700u);
    }
    ScopedEnv noOwn("KRTAR_RUNTIME_DIR", std::nullopt);
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", dir.str());
        EXPECT_EQ(RuntimeDirectory(), dir.str() + "/quorzan/");
        EXPECT_EQ(ModeOf(dir.str() + "/quorzan"), 0700u);
    }
    ScopedEnv noXdg("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(RuntimeDirectory(), "/tmp/quorzan-" + std::to_string(::geteuid()) + "/");
}

TEST(RuntimeDirectory, WiderPermissionsAreNarrowed)
{
    TempDir dir;
    const std::string run = dir.str() + "/run";
    // mkdir's mode is reduced by the umask, so chmod sets 0777 for certain. RuntimeDirectory must
    // then narrow this existing directory rather than refuse it.
    ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
    ScopedEnv env("KRTAR_RUNTIME_DIR", run);
    RuntimeDirectory();
    EXPECT_EQ(ModeOf(run), 0700u);
}

// A symlink to a directory, a regular file and a directory owned by another uid must each raise
// std::system_error instead of being used.
TEST(RuntimeDirectory, RefusesWhatItCannotTrust)
{
    TempDir dir;
    const std::string target = dir.str() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const std::string link = dir.str() + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    {
        ScopedEnv env("KRTAR_RUNTIME_DIR", link);
        EXPECT_THROW(RuntimeDirectory(), std::system_error);
    }
    const std::string file = dir.str() + "/file";
    krt::testing::WriteFile(file, "x");
    {
        ScopedEnv env("KRTAR_RUNTIME_DIR", file);
        EXPECT_THROW(RuntimeDirectory(), std::system_error);
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "a directory of another user can only be made as root";
    const std::string foreign = dir.str() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // Gives the directory another uid and gid, so its owner differs from the effective uid.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ScopedEnv env("KRTAR_RUNTIME_DIR", foreign);
    EXPECT_THROW(RuntimeDirectory(), std::system_error);
}

} // namespace
} // namespace krt
