/*
 * Exercises DurableFile, whose content becomes visible under a name only at Commit or
 * TryPublishAs, together with the helpers WriteFileAtomically, ReadWholeFile and SyncDirectory.
 * Each file comes from CreateUnnamed, CreateExclusive, CreateReplacement or OpenForAppend, is
 * filled with WriteAll, then committed or published and closed. A file dropped or killed before
 * that must leave the directory's visible content as it was. Error checks compare both the errno
 * in the std::system_error code and the path in its message. Bodies that lower the file size
 * limit, drop root or must be killed run in a child process, so the test process keeps its own
 * state.
 */
#include "platform/DurableFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace krt {
namespace {

namespace fs = std::filesystem;
using krt::testing::ChildProcess;
using krt::testing::EntryNames;
using krt::testing::KillChildAtPoint;
using krt::testing::ReachedPoint;
using krt::testing::ReadFile;
using krt::testing::TempDir;
using krt::testing::WriteFile;
using Kind = DurableFile::UnnamedKind;

using Names = std::vector<std::string>;

// Names a reader would see: hidden temporary names left out.
Names VisibleNames(const fs::path& dir)
{
    Names visible;
    for (const std::string& name : EntryNames(dir))
        if (name.front() != '.')
            visible.push_back(name);
    return visible;
}

// The error of call, or a failure when it throws none or another kind.
std::system_error ErrorOf(const std::function<void()>& call)
{
    // Only std::system_error is caught. Any other exception leaves this function and fails the
    // test through gtest.
    try {
        call();
    } catch (const std::system_error& error) {
        return error;
    }
    ADD_FAILURE() << "no std::system_error";
    // A code of 0 lets the caller's own checks go on and fail, instead of ending the test here.
    return std::system_error(0, std::generic_category());
}

// One call that must fail: the errno and the path its message must carry.
struct FailingCall {
    const char* name;
    std::function<void()> call;
    // Set per test, because the same calls fail with ENOENT, ENOTDIR or EACCES depending on the
    // directory they are given.
    int error;
    std::string path;
};

// "" when the call failed as expected, otherwise what went wrong.
std::string CheckFailure(const FailingCall& c)
{
    try {
        c.call();
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        // The errno is checked before the message, so a wrong errno is reported even when the path
        // is also missing.
        if (error.code().value() != c.error)
            return std::string(c.name) + ": errno " + std::to_string(error.code().value()) + ", " + what;
        if (what.find(c.path) == std::string::npos)
            return std::string(c.name) + ": no path in \"" + what + "\"";
        return "";
    }
    return std::string(c.name) + ": did not fail";
}

std::vector<FailingCall> CallsThatCreateIn(const std::string& dir)
{
    const std::string file = dir + "/A.DWL";
    // The error is left 0 for each caller to set. Appending is expected to name the file in its
    // message, while the calls that create an entry are expected to name the directory.
    return {
        {"unnamed", [=] { DurableFile::CreateUnnamed(dir); }, 0, dir},
        {"unnamed, hidden name", [=] { DurableFile::CreateUnnamed(dir, Kind::HiddenName); }, 0, dir},
        {"exclusive", [=] { DurableFile::CreateExclusive(file); }, 0, dir},
        {"replacement", [=] { WriteFileAtomically(file, "x"); }, 0, dir},
        {"append, create", [=] { DurableFile::OpenForAppend(file, DurableFile::IfMissing::Create); }, 0, file},
    };
}

class DurableFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    TempDir dir_;
};

TEST_F(DurableFileTest, ErrorsCarryThePathAndTheErrnoOfTheFailingCall)
{
    const std::string missing = Path("missing");
    WriteFile(dir_ / "plain", "a file, not a directory");
    std::vector<FailingCall> cases;
    // The same creating calls fail with ENOENT under a missing directory and with ENOTDIR under a
    // regular file.
    for (FailingCall c : CallsThatCreateIn(missing)) {
        c.error = ENOENT;
        cases.push_back(c);
    }
    for (FailingCall c : CallsThatCreateIn(Path("plain"))) {
        c.error = ENOTDIR;
        cases.push_back(c);
    }
    cases.push_back({"append to a missing file",
                     [&] { DurableFile::OpenForAppend(Path("none.DWL"), DurableFile::IfMissing::Fail); }, ENOENT,
                     Path("none.DWL")});
    cases.push_back({"append to a directory",
                     [&] { DurableFile::OpenForAppend(dir_.str(), DurableFile::IfMissing::Create); }, EISDIR,
                     dir_.str()});
    cases.push_back({"sync a missing directory", [&] { SyncDirectory(missing); }, ENOENT, missing});
    for (const FailingCall& c : cases)
        EXPECT_EQ(CheckFailure(c), "");
}

// Root may write anywhere: the child gives that up first, so that the
// directory is read-only for it as for any user.
TEST_F(DurableFileTest, ReadOnlyDirectoryFailsWithEaccesAndThePath)
{
    const std::string readOnly = Path("read-only");
    fs::create_directory(readOnly);
    WriteFile(fs::path(readOnly) / "existing.DWL", "kept");
    // 0555 removes write permission, so creating any entry inside fails for a user other than
    // root.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    // The lowered user must still be able to search the parent to reach the read-only directory.
    ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
    ChildProcess child([&] {
        // setgroups and setgid come before setuid, because after setuid the process no longer has
        // the privilege to change groups. Exit code 90 tells the parent to skip.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 90;
        std::vector<FailingCall> cases = CallsThatCreateIn(readOnly);
        int failures = 0;
        for (FailingCall& c : cases) {
            c.error = EACCES;
            const std::string problem = CheckFailure(c);
            if (!problem.empty()) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                ++failures;
            }
        }
        // The exit status is the number of calls that did not fail as expected, so 0 means all of
        // them did.
        return failures;
    });
    const int result = child.Wait();
    ::chmod(readOnly.c_str(), 0755); // lets the scratch directory go for a user too
    if (result == 90)
        GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, 0) << "calls that did not fail with EACCES and the path (see the output above)";
    // Not even a dot-named temporary entry was left beside the existing file.
    EXPECT_EQ(EntryNames(readOnly), Names{"existing.DWL"});
}

TEST_F(DurableFileTest, AppendAddsAtTheEndAndCreatesOnlyWhenAsked)
{
    const std::string file = Path("KrtAr.Log");
    // With IfMissing::Fail, a missing file gives ENOENT and nothing is created.
    EXPECT_EQ(ErrorOf([&] { DurableFile::OpenForAppend(file, DurableFile::IfMissing::Fail); }).code().value(), ENOENT);
    EXPECT_TRUE(EntryNames(dir_.path()).empty());
    // Each round reopens the file, so the second line proves that a reopened file is written after
    // its existing content, not over it.
    for (const char* line : {"one\r\n", "two\r\n"}) {
        DurableFile log = DurableFile::OpenForAppend(file, DurableFile::IfMissing::Create);
        EXPECT_EQ(log.Path(), file);
        log.WriteAll(line);
        log.Commit();
        log.Close();
    }
    EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\n");
}

TEST_F(DurableFileTest, UnnamedFileShowsUpOnlyWhenPublishedAndNeverOverAnything)
{
    for (const Kind kind : {Kind::TmpFileWherePossible, Kind::HiddenName}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir dir;
        WriteFile(dir / "taken.DWL", "earlier");
        fs::create_directory(dir / "dir.DWL");
        fs::create_symlink(dir / "nowhere", dir / "dangling.DWL");
        // Taken before writing. Until publishing, VisibleNames is compared, since a writer may
        // hold a dot-named entry then. The final check uses EntryNames to show that no such entry
        // remains.
        const Names before = EntryNames(dir.path());

        DurableFile file = DurableFile::CreateUnnamed(dir.str(), kind);
        file.WriteAll("complete\r\n");
        EXPECT_EQ(VisibleNames(dir.path()), before);
        // An unpublished file reports an empty path.
        EXPECT_EQ(file.Path(), "");
        // Publishing refuses an existing regular file, a directory and even a dangling symlink,
        // and leaves each of them unchanged.
        for (const char* taken : {"taken.DWL", "dir.DWL", "dangling.DWL"})
            EXPECT_FALSE(file.TryPublishAs((dir / taken).string())) << taken;
        EXPECT_EQ(ReadFile(dir / "taken.DWL"), "earlier");
        EXPECT_TRUE(fs::is_symlink(dir / "dangling.DWL"));

        ASSERT_TRUE(file.TryPublishAs((dir / "new.DWL").string()));
        EXPECT_EQ(file.Path(), (dir / "new.DWL").string());
        file.WriteAll("more\r\n"); // still open for writing once named
        file.Commit();
        file.Close();
        EXPECT_EQ(ReadFile(dir / "new.DWL"), "complete\r\nmore\r\n");
        Names after = before;
        after.push_back("new.DWL");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(EntryNames(dir.path()), after); // no temporary name left
    }
}

TEST_F(DurableFileTest, ExclusiveFileTakesItsNameAtCommitOrFailsWithEexist)
{
    const std::string file = Path("A.DWL");
    DurableFile first = DurableFile::CreateExclusive(file);
    first.WriteAll("first");
    // The name does not exist before Commit, which is why a second writer can still be created for
    // it.
    EXPECT_FALSE(fs::exists(file));
    DurableFile second = DurableFile::CreateExclusive(file);
    second.WriteAll("second");
    first.Commit();
    // The second Commit finds the name taken and raises EEXIST with the path rather than replacing
    // the first file.
    const std::system_error error = ErrorOf([&] { second.Commit(); });
    EXPECT_EQ(error.code().value(), EEXIST);
    EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
    second.Close();
    EXPECT_EQ(ReadFile(file), "first");
    // The losing writer leaves no entry behind after Close.
    EXPECT_EQ(EntryNames(dir_.path()), Names{"A.DWL"});
}

TEST_F(DurableFileTest, ReplacementTakesThePlaceWholeAndKeepsModeAndLink)
{
    const std::string real = Path("Registry.ini");
    WriteFile(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir_ / "link.ini");

    // Opened through the symlink, so the new content lands in its target. The link stays a link,
    // and the target keeps its 0640 mode.
    DurableFile replacement = DurableFile::CreateReplacement(Path("link.ini"));
    replacement.WriteAll("new content");
    EXPECT_EQ(ReadFile(real), "old"); // readers see the old file until the commit
    replacement.Commit();
    replacement.Close();

    EXPECT_EQ(ReadFile(real), "new content");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the two original names remain, so no temporary entry survived the commit.
    EXPECT_EQ(EntryNames(dir_.path()), (Names{"Registry.ini", "link.ini"}));
}

TEST_F(DurableFileTest, DroppedFilesLeaveNothingBehind)
{
    WriteFile(dir_ / "KrtAr.INI", "old");
    {
        DurableFile unnamed = DurableFile::CreateUnnamed(dir_.str());
        DurableFile hidden = DurableFile::CreateUnnamed(dir_.str(), Kind::HiddenName);
        DurableFile exclusive = DurableFile::CreateExclusive(Path("A.DWL"));
        DurableFile replacement = DurableFile::CreateReplacement(Path("KrtAr.INI"));
        // Three files are destroyed without Close and one is closed without Commit. None of them
        // may leave an entry or change KrtAr.INI.
        for (DurableFile* file : {&unnamed, &hidden, &exclusive, &replacement})
            file->WriteAll("never finished");
        hidden.Close();
    }
    EXPECT_EQ(EntryNames(dir_.path()), Names{"KrtAr.INI"});
    EXPECT_EQ(ReadFile(dir_ / "KrtAr.INI"), "old");
}

// SIGKILL runs no destructor: what is on disk then is what a crash leaves.
TEST_F(DurableFileTest, KilledWriterLeavesNoVisibleFileAndTheOldContent)
{
    struct Case {
        const char* name;
        std::function<DurableFile()> open;
    };
    const Case cases[] = {
        {"unnamed", [&] { return DurableFile::CreateUnnamed(dir_.str()); }},
        {"unnamed, hidden name", [&] { return DurableFile::CreateUnnamed(dir_.str(), Kind::HiddenName); }},
        {"exclusive", [&] { return DurableFile::CreateExclusive(Path("A.DWL")); }},
        {"replacement", [&] { return DurableFile::CreateReplacement(Path("KrtAr.INI")); }},
    };
    WriteFile(dir_ / "KrtAr.INI", "old");
    for (const Case& c : cases) {
        // Each opener is killed once with nothing written and once after a partial write.
        for (const char* written : {"", "part of a line"}) {
            SCOPED_TRACE(std::string(c.name) + ", written: \"" + written + "\"");
            // The body writes but never commits before it reaches the kill point.
            ASSERT_TRUE(KillChildAtPoint([&](const ReachedPoint& reached) {
                DurableFile file = c.open();
                file.WriteAll(written);
                reached();
            }));
            // Dot-named leftovers are tolerated after a kill, so only visible names are compared.
            EXPECT_EQ(VisibleNames(dir_.path()), Names{"KrtAr.INI"});
            EXPECT_EQ(ReadFile(dir_ / "KrtAr.INI"), "old");
        }
    }
}

// A file size limit makes the kernel accept only part of a write; the next
// write then fails with EFBIG. The part must not be taken for the whole.
TEST_F(DurableFileTest, ShortWriteIsFollowedUpAndItsFailureReported)
{
    const std::string file = Path("limited.DWL");
    constexpr rlim_t kLimit = 4096;
    ChildProcess child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 90;
        DurableFile out = DurableFile::OpenForAppend(file, DurableFile::IfMissing::Create);
        try {
            // Three times the limit: the kernel takes the first 4096 bytes, and WriteAll must try
            // again for the rest and report that failure.
            out.WriteAll(std::string(3 * kLimit, 'x'));
        } catch (const std::system_error& error) {
            const bool pathNamed = std::string(error.what()).find(file) != std::string::npos;
            // 0 means EFBIG with the path in the message, and 2 means anything else thrown. 1
            // means WriteAll returned normally, and 90 means the limit could not be set.
            return error.code().value() == EFBIG && pathNamed ? 0 : 2;
        }
        return 1;
    });
    ASSERT_EQ(child.Wait(), 0) << "1: the short write passed as complete; 2: wrong errno or no path";
    // Exactly the part the kernel accepted stays in the file.
    EXPECT_EQ(fs::file_size(file), kLimit);
}

TEST_F(DurableFileTest, WholeFileHelpersRoundTrip)
{
    const std::string file = Path("KrtAr.INI");
    // A missing file reads as no value, which is distinct from an empty file.
    EXPECT_FALSE(ReadWholeFile(file).has_value());
    // The explicit length of 12 keeps the embedded NUL, so the round trip must be byte-exact.
    const std::string content("[S]\r\nk=v\0w\r\n", 12);
    WriteFileAtomically(file, content);
    EXPECT_EQ(ReadWholeFile(file), content);
    WriteFileAtomically(file, "");
    EXPECT_EQ(ReadWholeFile(file), "");
    // A directory also reads as no value.
    EXPECT_FALSE(ReadWholeFile(dir_.str()).has_value());
    // The atomic writes left no temporary entry.
    EXPECT_EQ(EntryNames(dir_.path()), Names{"KrtAr.INI"});
}

} // namespace
} // namespace krt
