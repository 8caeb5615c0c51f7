#include "platform/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::TempDir;

// Sets or clears an environment variable for one test and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ApplicationDirectory, HomeOptionBeatsEnvironmentBeatsExecutable)
{
    TempDir dir;
    SetApplicationDirectory("");
    {
        ScopedEnv noHome("KRTAR_HOME", std::nullopt);
        EXPECT_EQ(ApplicationDirectory(), ExecutableDirectory());
        EXPECT_TRUE(std::filesystem::exists(ExecutableDirectory() + "test_platform"));
    }
    ScopedEnv home("KRTAR_HOME", dir.str() + "/env");
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/env/");

    SetApplicationDirectory(dir.str() + "/option/");
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/option/");
    SetApplicationDirectory("relative");
    EXPECT_EQ(ApplicationDirectory(), std::filesystem::current_path().string() + "/relative/");
    SetApplicationDirectory("");
    EXPECT_EQ(ApplicationDirectory(), dir.str() + "/env/");
}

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
    ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
    ScopedEnv env("KRTAR_RUNTIME_DIR", run);
    RuntimeDirectory();
    EXPECT_EQ(ModeOf(run), 0700u);
}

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
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ScopedEnv env("KRTAR_RUNTIME_DIR", foreign);
    EXPECT_THROW(RuntimeDirectory(), std::system_error);
}

} // namespace
} // namespace krt
