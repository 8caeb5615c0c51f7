#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::ChildProcess;
using krt::testing::Pipe;
using krt::testing::TempDir;

constexpr char kMutexName[] = "3F7A1C52-9B4E-4D61-8E2A-5C0B7D93A4E1";
constexpr int kWaitMs = 5000;

// Exit code 0 when the child got the lock, 1 when it did not.
int TryInChild(const std::string& directory)
{
    ChildProcess child([&] { return InstanceLock(kMutexName, directory).TryAcquire() ? 0 : 1; });
    return child.Wait();
}

// Until the child has replaced itself by the program it still shares our
// descriptors; only after that does the test mean something.
bool WaitUntilRunning(pid_t pid, const std::string& program)
{
    for (int i = 0; i < kWaitMs / 10; ++i) {
        if (krt::testing::ReadFile("/proc/" + std::to_string(pid) + "/comm") == program + "\n")
            return true;
        ::usleep(10000);
    }
    return false;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstDies)
{
    TempDir dir;
    Pipe locked;
    ChildProcess holder([&] {
        InstanceLock lock(kMutexName, dir.str());
        if (!lock.TryAcquire())
            return 2;
        locked.Notify();
        ::pause(); // holds the lock until killed
        return 0;
    });
    ASSERT_EQ(locked.WaitForByte(kWaitMs), '!');

    InstanceLock mine(kMutexName, dir.str());
    EXPECT_FALSE(mine.TryAcquire());
    EXPECT_FALSE(mine.IsHeld());

    holder.Kill(); // no clean-up runs: the kernel alone releases the lock
    EXPECT_TRUE(mine.TryAcquire());
    EXPECT_TRUE(mine.TryAcquire()); // holding it already
    EXPECT_EQ(TryInChild(dir.str()), 1);
    mine.Release();
    EXPECT_EQ(TryInChild(dir.str()), 0);
}

TEST(InstanceLock, AStartedProgramDoesNotInheritTheLock)
{
    TempDir dir;
    InstanceLock lock(kMutexName, dir.str());
    ASSERT_TRUE(lock.TryAcquire());
    // A long-running program started while we hold the lock...
    ChildProcess started([] {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        return 97;
    });
    ASSERT_TRUE(WaitUntilRunning(started.Pid(), "sleep"));
    // ...must not keep it once we let go.
    lock.Release();
    EXPECT_EQ(TryInChild(dir.str()), 0);
}

TEST(InstanceLock, NamesStayInsideTheDirectoryAndErrorsRaise)
{
    TempDir dir;
    InstanceLock slashy("../escape/name", dir.str());
    EXPECT_EQ(slashy.LockPath(), dir.str() + "/.._escape_name.lock");
    EXPECT_TRUE(slashy.TryAcquire());

    InstanceLock nowhere(kMutexName, dir.str() + "/missing/deeper");
    try {
        nowhere.TryAcquire();
        FAIL() << "no error for a missing directory";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace krt
