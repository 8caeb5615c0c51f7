/*
 * Checks the directory lister in the support library. Masks choose files, Execute fills records of
 * name, path, size and time, and recursion skips hidden and linked directories. A periodic events
 * callback can abort a run, sorts and edits keep each record in step with its look-up key, and a
 * bad index throws an error naming the routine. The fixture writes files of known size into a
 * temporary directory. ListNames runs Execute and strips the root, so sets of relative names can
 * be compared regardless of order.
 */
#include "support/zFilList.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

class FileListTest : public ::testing::Test {
protected:
    TempDir dir;

    // Always ends in "/"; its length is the prefix ListNames cuts off.
    std::string Root() const { return dir.str() + "/"; }

    // Creates missing parent directories; the file holds size bytes of 'x', so listed sizes are
    // known in advance.
    void Make(const std::string& relative, std::size_t size = 1)
    {
        fs::create_directories((dir / relative).parent_path());
        WriteFile(dir / relative, std::string(size, 'x'));
    }

    std::set<std::string> ListNames(TzFileList& list)
    {
        // A failed Execute is reported here but the names are still collected.
        EXPECT_TRUE(list.Execute());
        std::set<std::string> names;
        for (int i = 0; i < list.FileCount(); ++i)
            names.insert(list.GetFullFileName(i).substr(Root().size()));
        return names;
    }
};

// An empty include takes everything, and "|" separates several patterns. Matching ignores case, so
// "*.log" takes "KrtAr_1.Log", and "*.*" also takes "README", which has no dot. An exclude-except
// mask gives back only excluded files that the include mask already took.
TEST_F(FileListTest, IncludeExcludeAndExceptionDecideWhatIsTaken)
{
    for (const char* name : {"a.txt", "b.log", "KrtAr_1.Log", "README", "keep.log", "x.dat"})
        Make(name);
    struct Case {
        const char* include;
        const char* exclude;
        const char* except;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"", "", "", {"a.txt", "b.log", "KrtAr_1.Log", "README", "keep.log", "x.dat"}},
        {"*.log", "", "", {"b.log", "KrtAr_1.Log", "keep.log"}},
        {"KrtAr_*.Log", "", "", {"KrtAr_1.Log"}},
        {"*.txt | *.dat", "", "", {"a.txt", "x.dat"}},
        {"*.*", "*.log", "", {"a.txt", "README", "x.dat"}},
        // Matching include, exclude and exclude-except: taken.
        {"*.*", "*.log", "keep.*", {"a.txt", "README", "x.dat", "keep.log"}},
        // The exception does not widen the include list.
        {"*.txt", "", "x.dat", {"a.txt"}},
    };
    for (const auto& c : cases) {
        TzFileList list;
        list.SetSearchPath(dir.str());
        list.SetIncludeMask(c.include);
        list.SetExcludeMask(c.exclude);
        list.SetExcludeExceptMask(c.except);
        EXPECT_EQ(ListNames(list), c.expected) << c.include << " / " << c.exclude << " / " << c.except;
    }
}

TEST_F(FileListTest, RecordsCarryPathSizeTimeAndTotals)
{
    Make("one.txt", 10);
    Make("two.txt", 32);
    // Only two.txt gets this time, and GetCreationDateTime must return it, so the value comes from
    // the modification time.
    const std::time_t stamp = 1733756645; // fixed modification time
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(utime((dir / "two.txt").c_str(), &times), 0);

    TzFileList list;
    // GetFilePath still comes back with the trailing "/".
    list.SetSearchPath(dir.str()); // without final "/"
    ASSERT_TRUE(list.Execute());
    ASSERT_EQ(list.FileCount(), 2);
    EXPECT_EQ(list.MatchedTotalFiles(), 2);
    // 10 + 32 bytes.
    EXPECT_EQ(list.MatchedTotalFilesSize(), 42);
    // The full-name look-up ignores letter case.
    const int two = list.IndexByFullFileName(Root() + "TWO.TXT");
    ASSERT_GE(two, 0);
    EXPECT_EQ(list.GetFileName(two), "two.txt");
    EXPECT_EQ(list.GetFilePath(two), Root());
    EXPECT_EQ(list.GetFileSize(two), 32);
    EXPECT_EQ(list.GetCreationDateTime(two), stamp);
    EXPECT_EQ(list.IndexByFullFileName(Root() + "three.txt"), -1);

    // A second Execute starts from an empty list.
    fs::remove(dir / "one.txt");
    ASSERT_TRUE(list.Execute());
    EXPECT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.MatchedTotalFilesSize(), 32);
}

// Without recursion, the hidden file and the file symlink are listed like any other file, and no
// directory is entered. With recursion, sub and sub/deeper are entered. ".hidden" is skipped for
// its leading dot, and "loop", a symlink to the root itself, is not followed.
TEST_F(FileListTest, RecursionSkipsHiddenAndLinkedDirectories)
{
    Make("top.txt");
    Make("sub/inner.txt");
    Make("sub/deeper/deepest.txt");
    Make(".hidden/secret.txt");
    Make(".dotfile.txt");
    fs::create_directory_symlink(dir.path(), dir / "loop");
    fs::create_symlink(dir / "top.txt", dir / "link.txt");

    TzFileList list;
    list.SetSearchPath(Root());
    EXPECT_EQ(ListNames(list), (std::set<std::string>{"top.txt", ".dotfile.txt", "link.txt"}));

    list.SetRecursion(true);
    EXPECT_EQ(ListNames(list), (std::set<std::string>{"top.txt", ".dotfile.txt", "link.txt", "sub/inner.txt",
                                                      "sub/deeper/deepest.txt"}));
}

// A path that does not exist, or no path at all, is not an error: Execute succeeds with no files.
TEST_F(FileListTest, MissingOrEmptySearchPathGivesEmptyListAndTrue)
{
    Make("a.txt");
    TzFileList list;
    list.SetSearchPath(dir.str() + "/missing");
    EXPECT_TRUE(list.Execute());
    EXPECT_EQ(list.FileCount(), 0);
    list.SetSearchPath("");
    EXPECT_TRUE(list.Execute());
    EXPECT_EQ(list.FileCount(), 0);
}

TEST_F(FileListTest, EventsRunEverySixthEntryAndMayAbort)
{
    // With "." and "..", 13 directory entries: events at the 7th and 13th.
    for (int i = 0; i < 11; ++i)
        Make("f" + std::to_string(i) + ".txt");
    TzFileList list;
    list.SetSearchPath(dir.str());
    int rounds = 0;
    list.SetProcessEvents([&] { ++rounds; });
    ASSERT_TRUE(list.Execute());
    // Two rounds, and all 11 files are still taken.
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(list.FileCount(), 11);

    // The callback sets the abort flag and tries a nested Execute, which is refused while one
    // runs. The outer run then stops early, returns false, keeps only what it had found and clears
    // the executing flag.
    list.SetProcessEvents([&] {
        list.SetAbort(true);
        EXPECT_FALSE(list.Execute()); // refused while running
    });
    EXPECT_FALSE(list.Execute());
    EXPECT_TRUE(list.IsAborted());
    EXPECT_LT(list.FileCount(), 11);
    EXPECT_FALSE(list.IsExecuting());
}

TEST_F(FileListTest, SortsByEachKey)
{
    // Records are added by hand, so sorting is tested without the file system.
    TzFileList list;
    const struct {
        const char* path;
        const char* name;
        double size;
        std::time_t time;
    } recs[] = {
        {"/b/", "KrtAr_20241209150405002.Log", 30, 300},
        {"/a/", "krtar_20241209150405010.log", 10, 100},
        {"/a/", "KrtAr_20241209150405001.Log", 20, 200},
        {"/c/", "A.txt", 40, 50},
    };
    for (const auto& r : recs)
        list.AddRec({r.name, r.path, r.size, r.time});

    const auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < list.FileCount(); ++i)
            out.push_back(list.GetFullFileName(i));
        return out;
    };
    // Full names compared without regard to case: both "/a/" entries come first, ordered by their
    // digits, whatever their letter case.
    list.SortByFullFileName();
    EXPECT_EQ(names(), (std::vector<std::string>{"/a/KrtAr_20241209150405001.Log", "/a/krtar_20241209150405010.log",
                                                 "/b/KrtAr_20241209150405002.Log", "/c/A.txt"}));
    // Name only, path ignored and case ignored: "A.txt", then the three log names in digit order.
    list.SortByFileName();
    EXPECT_EQ(names(), (std::vector<std::string>{"/c/A.txt", "/a/KrtAr_20241209150405001.Log",
                                                 "/b/KrtAr_20241209150405002.Log", "/a/krtar_20241209150405010.log"}));
    // Ascending size: 10 first, 40 last.
    list.SortByFileSize();
    EXPECT_EQ(names()[0], "/a/krtar_20241209150405010.log");
    EXPECT_EQ(names()[3], "/c/A.txt");
    // Ascending time: 50, 100, 200, 300.
    list.SortByCreationDateTime();
    EXPECT_EQ(names(), (std::vector<std::string>{"/c/A.txt", "/a/krtar_20241209150405010.log",
                                                 "/a/KrtAr_20241209150405001.Log", "/b/KrtAr_20241209150405002.Log"}));
    // Records travel with their keys.
    EXPECT_EQ(list.IndexByFullFileName("/C/a.TXT"), 0);
}

TEST(FileListRecords, EditsKeepTheKeyInStep)
{
    TzFileList list;
    // A record without a name is refused with -1; otherwise AddRec returns the new index.
    EXPECT_EQ(list.AddRec({"", "/x/", 0, 0}), -1);
    ASSERT_EQ(list.AddRec({"a.txt", "/x/", 1, 0}), 0);
    ASSERT_EQ(list.AddRec({"b.txt", "/x/", 2, 0}), 1);
    list.SetFileName(0, "renamed.txt");
    list.SetFilePath(0, "/y/");
    // After renaming and moving, the old full name no longer finds the record and the new one
    // does, in any case.
    EXPECT_EQ(list.IndexByFullFileName("/x/a.txt"), -1);
    EXPECT_EQ(list.IndexByFullFileName("/Y/Renamed.txt"), 0);
    // Deleting index 0 moves "b.txt" down to index 0.
    list.DeleteRec(0);
    EXPECT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.GetFileName(0), "b.txt");
    list.ClearRecs();
    EXPECT_EQ(list.FileCount(), 0);
}

// Every indexed getter, setter and DeleteRec accepts only 0..FileCount()-1. The message is
// "(TzFileList) Error:", the index and the routine's name, joined by carriage returns. A refused
// call leaves the list as it was.
TEST(FileListRecords, IndexOutOfBoundsNamesTheRoutine)
{
    TzFileList list;
    list.AddRec({"a.txt", "/x/", 1, 0});
    const struct {
        const char* routine;
        std::function<void()> call;
        int index;
    } cases[] = {
        {"GetFileName", [&] { list.GetFileName(1); }, 1},
        {"SetFileName", [&] { list.SetFileName(-1, "x"); }, -1},
        {"GetFilePath", [&] { list.GetFilePath(5); }, 5},
        {"SetFilePath", [&] { list.SetFilePath(1, "/"); }, 1},
        {"GetFileSize", [&] { list.GetFileSize(1); }, 1},
        {"SetFileSize", [&] { list.SetFileSize(1, 0); }, 1},
        {"GetCreationDateTime", [&] { list.GetCreationDateTime(1); }, 1},
        {"SetCreationDateTime", [&] { list.SetCreationDateTime(1, 0); }, 1},
        {"GetFullFileName", [&] { list.GetFullFileName(1); }, 1},
        {"DeleteRec", [&] { list.DeleteRec(1); }, 1},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.routine << " did not fail";
        } catch (const TzFileListError& error) {
            EXPECT_EQ(std::string(error.what()), "(TzFileList) Error:\rIndex out of bounds :" +
                                                     std::to_string(c.index) + "\rin rtn: " + c.routine);
        }
    }
    EXPECT_EQ(list.FileCount(), 1);
}

} // namespace
} // namespace krt
