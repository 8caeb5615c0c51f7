/*
 * Builds a list of file records by walking a directory tree through mask filters, then offers
 * indexed access, look-up by full name and sorting. Execute clears the list and the totals,
 * compiles the three mask texts once into MaskLists and hands them to ListDirectory, which stores
 * each matching regular file and then descends into subdirectories. Each record keeps an
 * upper-case key of path and name that every path or name setter rebuilds, so the look-up and the
 * full-name sort stay correct. The sorts by name, size and time run through the TzQuickSort
 * member, whose callbacks reach the records through this object.
 */
#include "support/zFilList.h"

#include "support/FlagGuard.h"
#include "support/TextUtil.h"
#include "support/ZMatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace krt {

namespace {

constexpr char CR = '\r';

int CompareTexts(const std::string& a, const std::string& b)
{
    const int result = UpperAscii(a).compare(UpperAscii(b));
    // Reduces the result of compare to -1, 0 or 1.
    return (result > 0) - (result < 0);
}

template <typename T>
int CompareNumbers(T a, T b)
{
    // (a > b) - (a < b) gives -1, 0 or 1 without the overflow a subtraction could cause.
    return (a > b) - (a < b);
}

struct DirCloser {
    // Closes the directory whenever the handle goes out of scope, early returns included.
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDotOrDotDot(std::string_view name)
{
    return name == "." || name == "..";
}

} // namespace

std::string FileListKey(std::string_view filePath, std::string_view fileName)
{
    // Path "/tmp/Logs/" and name "a.Log" give "/TMP/LOGS/A.LOG".
    return UpperAscii(filePath) + UpperAscii(fileName);
}

class TzFileList::MaskLists {
public:
    MaskLists(std::string_view include, std::string_view exclude, std::string_view excludeExcept)
    {
        include_.AssignMaskPatterns(include);
        // With no include mask every file is taken: "*.*" also matches a name without a dot, since
        // its extension pattern "*" matches empty text.
        if (include_.Count() == 0)
            include_.Add("*.*");
        exclude_.AssignMaskPatterns(exclude);
        excludeExcept_.AssignMaskPatterns(excludeExcept);
    }

    bool Takes(const std::string& path, const std::string& name) const
    {
        // Include "*.log", exclude "old*" and except "old_keep*" take "old_keep.log" but not
        // "old1.log"; the except masks have no extension part, so they match any extension.
        return include_.IsMatchMaskList(path, name) &&
               (excludeExcept_.IsMatchMaskList(path, name) || !exclude_.IsMatchMaskList(path, name));
    }

private:
    TzFileMatchList include_;
    TzFileMatchList exclude_;
    TzFileMatchList excludeExcept_;
};

TzFileList::TzFileList()
{
    // The sorter knows only indices; these callbacks compare and swap records through this, so a
    // copy of the list would leave them bound to the original.
    quickSort_.SetCompareFunction(
        [this](int index1, int index2, int sortKey) { return CompareRecs(index1, index2, sortKey); });
    quickSort_.SetExchangeProcedure(
        [this](int index1, int index2) { std::swap(records_.at(index1), records_.at(index2)); });
}

void TzFileList::SetProcessEvents(EventsCallback processEvents)
{
    // Used during listing and handed to the sorter as well.
    processEvents_ = processEvents;
    quickSort_.SetProcessEvents(std::move(processEvents));
}

bool TzFileList::Execute()
{
    // Refuses a call made from an events handler while a listing is still running.
    if (isExecuting_)
        return false;
    findingCounter_ = 0;
    ClearRecs();
    abort_ = false;
    matchedTotalFiles_ = 0;
    matchedTotalFilesSize_ = 0;
    FlagGuard executing(isExecuting_);
    const MaskLists masks(includeMask_, excludeMask_, excludeExceptMask_);
    if (abort_)
        return false;
    // An empty search path lists nothing: read as "/" it would walk the
    // whole file system.
    if (!searchPath_.empty())
        ListDirectory(searchPath_, masks);
    return !abort_;
}

void TzFileList::CountEntry()
{
    // Starting from 0, the callback first runs at the seventh entry and then at every sixth entry
    // after it.
    if (findingCounter_ > 5) {
        findingCounter_ = 0;
        if (processEvents_)
            processEvents_();
    }
    ++findingCounter_;
}

void TzFileList::ListDirectory(const std::string& directory, const MaskLists& masks)
{
    // The directory must not be empty; Execute checks the search path and the recursion passes
    // names that end in "/".
    const std::string dirPath = directory.back() == '/' ? directory : directory + "/";
    const DirHandle dir(opendir(dirPath.c_str()));
    // A missing or unreadable directory adds nothing and is not reported.
    if (!dir)
        return;
    const int dirFd = dirfd(dir.get());
    // Subdirectories are collected and walked only after this directory has been read to the end,
    // so its files come first in the list.
    std::vector<std::string> subdirectories;
    while (!abort_) {
        const dirent* entry = readdir(dir.get());
        if (!entry)
            break;
        CountEntry();
        const std::string name = entry->d_name;
        struct stat target {};
        // Flag 0 follows links, so a link to a file is listed with the size and time of its
        // target.
        if (fstatat(dirFd, entry->d_name, &target, 0) != 0) {
            continue; // vanished meanwhile, or a link to nothing
        }
        if (S_ISDIR(target.st_mode)) {
            // Hidden directories and links to directories are not searched;
            // a link could lead back up the tree.
            struct stat own {};
            // The second fstatat does not follow links, which separates a real directory from a
            // link to one.
            if (recursion_ && !IsDotOrDotDot(name) && name.front() != '.' &&
                fstatat(dirFd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode))
                subdirectories.push_back(name);
            continue;
        }
        // Only regular files are recorded; devices, pipes and sockets are skipped.
        if (!S_ISREG(target.st_mode) || !masks.Takes(dirPath, name))
            continue;
        TzFileInfoRec rec;
        rec.FileName = name;
        rec.FilePath = dirPath;
        rec.FileSize = static_cast<double>(target.st_size);
        rec.CreationDateTime = target.st_mtim.tv_sec;
        AddRec(rec);
        // The totals count only the files taken, not every entry read.
        matchedTotalFiles_ += 1;
        matchedTotalFilesSize_ += rec.FileSize;
    }
    for (const auto& name : subdirectories) {
        // An abort set by the events handler stops the walk before the next subdirectory.
        if (abort_)
            break;
        ListDirectory(dirPath + name + "/", masks);
    }
}

void TzFileList::ClearRecs()
{
    records_.clear();
}

int TzFileList::AddRec(const TzFileInfoRec& rec)
{
    // A record without a name is refused and not stored.
    if (rec.FileName.empty())
        return -1;
    records_.push_back({FileListKey(rec.FilePath, rec.FileName), rec});
    return FileCount() - 1;
}

void TzFileList::DeleteRec(int index)
{
    // At is called only for its bounds check, which throws before the erase.
    At(index, "DeleteRec");
    records_.erase(records_.begin() + index);
}

int TzFileList::IndexByFullFileName(std::string_view fullFileName) const
{
    // "/tmp/a.log" and "/TMP/A.LOG" find the same record; with duplicate keys the lowest index is
    // returned.
    const std::string key = UpperAscii(fullFileName);
    const auto found =
        std::find_if(records_.begin(), records_.end(), [&](const Entry& entry) { return entry.key == key; });
    return found == records_.end() ? -1 : static_cast<int>(found - records_.begin());
}

const TzFileList::Entry& TzFileList::At(int index, const char* routine) const
{
    if (index < 0 || index >= FileCount())
        throw TzFileListError(std::string("(TzFileList) Error:") + CR +
                              "Index out of bounds :" + std::to_string(index) + CR + "in rtn: " + routine);
    return records_[index];
}

TzFileList::Entry& TzFileList::At(int index, const char* routine)
{
    // Uses the bounds check and message of the const overload.
    return const_cast<Entry&>(std::as_const(*this).At(index, routine));
}

std::string TzFileList::GetFileName(int index) const
{
    return At(index, "GetFileName").rec.FileName;
}

void TzFileList::SetFileName(int index, std::string_view fileName)
{
    Entry& entry = At(index, "SetFileName");
    entry.rec.FileName = std::string(fileName);
    // The key is rebuilt so that look-up and SortByFullFileName see the new name.
    entry.key = FileListKey(entry.rec.FilePath, entry.rec.FileName);
}

std::string TzFileList::GetFilePath(int index) const
{
    return At(index, "GetFilePath").rec.FilePath;
}

void TzFileList::SetFilePath(int index, std::string_view filePath)
{
    Entry& entry = At(index, "SetFilePath");
    entry.rec.FilePath = std::string(filePath);
    entry.key = FileListKey(entry.rec.FilePath, entry.rec.FileName);
}

double TzFileList::GetFileSize(int index) const
{
    return At(index, "GetFileSize").rec.FileSize;
}

void TzFileList::SetFileSize(int index, double fileSize)
{
    At(index, "SetFileSize").rec.FileSize = fileSize;
}

std::time_t TzFileList::GetCreationDateTime(int index) const
{
    return At(index, "GetCreationDateTime").rec.CreationDateTime;
}

void TzFileList::SetCreationDateTime(int index, std::time_t dateTime)
{
    At(index, "SetCreationDateTime").rec.CreationDateTime = dateTime;
}

std::string TzFileList::GetFullFileName(int index) const
{
    const Entry& entry = At(index, "GetFullFileName");
    return entry.rec.FilePath + entry.rec.FileName;
}

// Sorts the records directly instead of through the sorter; the stable sort keeps records with
// equal keys in their current order.
void TzFileList::SortByFullFileName()
{
    // Keys are upper case already, so plain byte order is the
    // case-insensitive order, with digits in their natural order.
    std::stable_sort(records_.begin(), records_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

void TzFileList::SortByFileName()
{
    // Sorts indices 0 to FileCount() - 1 through the callbacks set in the constructor.
    quickSort_.Execute(0, FileCount() - 1, skFileName);
}

void TzFileList::SortByFileSize()
{
    quickSort_.Execute(0, FileCount() - 1, skFileSize);
}

void TzFileList::SortByCreationDateTime()
{
    quickSort_.Execute(0, FileCount() - 1, skCreationDateTime);
}

int TzFileList::CompareRecs(int index1, int index2, int sortKey) const
{
    const TzFileInfoRec& a = records_.at(index1).rec;
    const TzFileInfoRec& b = records_.at(index2).rec;
    switch (sortKey) {
    case skFullFileName:
        // Compares path and name joined, with letter case ignored.
        return CompareTexts(a.FilePath + a.FileName, b.FilePath + b.FileName);
    case skFileName:
        return CompareTexts(a.FileName, b.FileName);
    case skCreationDateTime:
        return CompareNumbers(a.CreationDateTime, b.CreationDateTime);
    case skFileSize:
        return CompareNumbers(a.FileSize, b.FileSize);
    default:
        // An unknown key makes every pair compare as equal.
        return 0;
    }
}

} // namespace krt
