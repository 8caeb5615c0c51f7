// Language.INI: the start-up load, SetLanguage and the change broadcast to
// the other programs.
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/MessageBus.h"
#include "support/Language.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Points the application directory at home_, where Language.INI is looked up, and
// KRTAR_RUNTIME_DIR at runtime_. The previous value of the variable is kept so TearDown can put
// the process environment back.
class LanguageIniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetApplicationDirectory(home_.str());
        const char* previous = std::getenv("KRTAR_RUNTIME_DIR");
        // The string is copied now, because setenv may invalidate the pointer that getenv
        // returned.
        previousRuntime_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("KRTAR_RUNTIME_DIR", runtime_.str().c_str(), 1);
    }
    void TearDown() override
    {
        if (previousRuntime_)
            ::setenv("KRTAR_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        else
            ::unsetenv("KRTAR_RUNTIME_DIR");
        SetApplicationDirectory("");
        LoadLanguageTable("");
    }

    // The default "?" tells a missing value apart from a value written empty.
    std::string TableName() const { return IniFile(LanguageIniPath()).ReadString("Setup", "RecStrFileName", "?"); }

    TempDir home_;
    TempDir runtime_;
    std::optional<std::string> previousRuntime_;
};

TEST_F(LanguageIniTest, InitLanguageLoadsTheNamedTableAndRewritesTheName)
{
    const std::string table = (home_ / "fr.txt").string();
    WriteFile(home_ / "fr.txt", "Start~|~Lancer\n");
    // Uses CRLF line ends and a leading comment line, so the test covers both the parsing and the
    // preserving of the installer's layout.
    WriteFile(home_ / "Language.INI", "; chosen by the installer\r\n[Setup]\r\nRecStrFileName=" + table + "\r\n");
    InitLanguage();
    EXPECT_EQ(LanguageIniPath(), home_.str() + "/Language.INI");
    EXPECT_EQ(LanguageTableFileName(), table);
    // The lookup uses a lower-case key, so the test expects matching to ignore letter case.
    EXPECT_EQ(Translate("start"), "Lancer");
    EXPECT_EQ(TableName(), table);
    // rfind at position 0 checks that the rewritten file still begins with the installer's
    // comment.
    EXPECT_EQ(testing::ReadFile(home_ / "Language.INI").rfind("; chosen by the installer", 0), 0u);
}

TEST_F(LanguageIniTest, WithoutLanguageIniTheProgramStaysEnglishAndTheFileIsCreated)
{
    InitLanguage();
    EXPECT_EQ(Translate("Start"), "Start");
    // Expecting "" rather than "?" shows that InitLanguage writes the name even when it is empty.
    EXPECT_EQ(TableName(), "");
}

TEST_F(LanguageIniTest, UnwritableLanguageIniStillLoadsTheTable)
{
    WriteFile(home_ / "ar.txt", "Start~|~Yalla\n");
    WriteFile(home_ / "Language.INI", "[Setup]\nRecStrFileName=" + (home_ / "ar.txt").string() + "\n");
    // A directory at the lock path makes every attempt to take the lock fail.
    std::filesystem::create_directory(home_ / "Language.INI.lock"); // no write can take the lock
    EXPECT_THROW(SetLanguage((home_ / "other.txt").string()), std::system_error);
    EXPECT_NO_THROW(InitLanguage());
    EXPECT_EQ(Translate("Start"), "Yalla");
}

// A window of another process, as the other programs of the installation
// have: reports the first message it receives through a pipe.
pid_t StartListeningProcess(int& resultFd)
{
    // The ready pipe tells the parent that the child's window exists before anything is broadcast.
    // The result pipe carries the names of the messages received.
    int ready[2];
    int result[2];
    if (::pipe(ready) != 0 || ::pipe(result) != 0)
        return -1;
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it runs no atexit handlers or test framework teardown
    // that belong to the parent.
    if (pid == 0) {
        try {
            BusWindow window("TOtherProgramForm", "Other");
            [[maybe_unused]] auto r = ::write(ready[1], "R", 1);
            pollfd fd{window.Fd(), POLLIN, 0};
            if (::poll(&fd, 1, 10000) == 1) {
                for (const BusMessage& message : window.ReadPending())
                    [[maybe_unused]] auto w = ::write(result[1], message.name.data(), message.name.size());
            }
        } catch (...) {}
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(result[1]);
    char byte = 0;
    pollfd fd{ready[0], POLLIN, 0};
    // If no "R" arrives within ten seconds, byte stays 0 and the function returns a negative pid.
    if (::poll(&fd, 1, 10000) != 1 || ::read(ready[0], &byte, 1) != 1)
        byte = 0;
    ::close(ready[0]);
    resultFd = result[0];
    return byte == 'R' ? pid : -pid;
}

TEST_F(LanguageIniTest, SetLanguageWritesLoadsAndTellsTheOtherPrograms)
{
    WriteFile(home_ / "de.txt", "Start~|~Los\n");
    int resultFd = -1;
    const pid_t listener = StartListeningProcess(resultFd);
    ASSERT_GT(listener, 0);

    SetLanguage((home_ / "de.txt").string());
    EXPECT_EQ(TableName(), (home_ / "de.txt").string());
    EXPECT_EQ(Translate("Start"), "Los");

    std::string received;
    char buffer[256];
    pollfd fd{resultFd, POLLIN, 0};
    ssize_t n = 0;
    // The loop ends at end of file. That can happen because the parent closed its own write end,
    // so the last writer is the child, which closes it on exit.
    while (::poll(&fd, 1, 10000) == 1 && (n = ::read(resultFd, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(resultFd);
    int status = 0;
    ::waitpid(listener, &status, 0);
    EXPECT_EQ(received, "QWB International Language Changing");
}

TEST_F(LanguageIniTest, SetLanguageWithoutAnyListenerIsNoError)
{
    WriteFile(home_ / "de.txt", "Start~|~Los\n");
    EXPECT_NO_THROW(SetLanguage((home_ / "de.txt").string()));
    EXPECT_EQ(Translate("Start"), "Los");
    // An empty name drops the table.
    SetLanguage("");
    EXPECT_EQ(Translate("Start"), "Start");
}

} // namespace
} // namespace krt
