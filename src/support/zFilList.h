#pragma once
// Directory listing with "|"-separated include, exclude and exclude-except
// masks, look-up by full name and sorts by name, size and time.
//
// Paths use "/"; FilePath always ends with "/". Listings run on the
// user-interface thread: every sixth directory entry the events callback lets
// the interface handle its pending events, where a handler may set Abort.
#include "support/zQSort.h"

#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

class TzFileListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TzFileInfoRec {
    std::string FileName;
    std::string FilePath; // ends with "/"
    double FileSize = 0;  // bytes
    // The file's last-write time, to the second.
    std::time_t CreationDateTime = 0;
};

class TzFileList {
public:
    using EventsCallback = std::function<void()>;

    // Sort keys passed as SortOrder to the sorter's compare callback.
    enum SortKey : int { skFullFileName = 1, skFileName = 2, skCreationDateTime = 3, skFileSize = 4 };

    TzFileList();
    TzFileList(const TzFileList&) = delete;
    TzFileList& operator=(const TzFileList&) = delete;

    // Lists SearchPath (and, with Recursion, its subdirectories). Returns
    // false when a listing is already running or it was aborted; a missing
    // directory gives an empty list and true.
    bool Execute();

    void ClearRecs();
    // Adds a record; returns its index, or -1 when the record has no name.
    int AddRec(const TzFileInfoRec& rec);
    void DeleteRec(int index);
    // Index of the record whose path and name give fullFileName (letter
    // case ignored), or -1.
    int IndexByFullFileName(std::string_view fullFileName) const;

    void SortByFullFileName();
    void SortByFileName();
    void SortByFileSize();
    void SortByCreationDateTime();

    bool IsAborted() const { return abort_; }
    bool IsExecuting() const { return isExecuting_; }
    int FileCount() const { return static_cast<int>(records_.size()); }

    // Record accessors; an index outside 0 .. FileCount() - 1 throws
    // TzFileListError.
    std::string GetFileName(int index) const;
    void SetFileName(int index, std::string_view fileName);
    std::string GetFilePath(int index) const;
    void SetFilePath(int index, std::string_view filePath);
    double GetFileSize(int index) const;
    void SetFileSize(int index, double fileSize);
    std::time_t GetCreationDateTime(int index) const;
    void SetCreationDateTime(int index, std::time_t dateTime);
    std::string GetFullFileName(int index) const;

    const std::string& SearchPath() const { return searchPath_; }
    void SetSearchPath(std::string_view path) { searchPath_ = std::string(path); }
    const std::string& IncludeMask() const { return includeMask_; }
    void SetIncludeMask(std::string_view mask) { includeMask_ = std::string(mask); }
    const std::string& ExcludeMask() const { return excludeMask_; }
    void SetExcludeMask(std::string_view mask) { excludeMask_ = std::string(mask); }
    const std::string& ExcludeExceptMask() const { return excludeExceptMask_; }
    void SetExcludeExceptMask(std::string_view mask) { excludeExceptMask_ = std::string(mask); }
    bool Recursion() const { return recursion_; }
    void SetRecursion(bool recursion) { recursion_ = recursion; }
    bool Abort() const { return abort_; }
    void SetAbort(bool abort) { abort_ = abort; }
    double MatchedTotalFiles() const { return matchedTotalFiles_; }
    double MatchedTotalFilesSize() const { return matchedTotalFilesSize_; }

    // Lets the user interface process its pending events during a listing
    // or a sort; none by default.
    void SetProcessEvents(EventsCallback processEvents);

private:
    struct Entry {
        std::string key; // upper-case path followed by upper-case name
        TzFileInfoRec rec;
    };
    class MaskLists;

    void ListDirectory(const std::string& directory, const MaskLists& masks);
    void ListSubdirectories(const std::string& directory, const MaskLists& masks);
    void CountEntry();
    const Entry& At(int index, const char* routine) const;
    Entry& At(int index, const char* routine);
    int CompareRecs(int index1, int index2, int sortKey) const;

    std::vector<Entry> records_;
    bool isExecuting_ = false;
    int findingCounter_ = 0;
    std::string searchPath_;
    std::string includeMask_;
    std::string excludeMask_;
    std::string excludeExceptMask_;
    double matchedTotalFiles_ = 0;
    double matchedTotalFilesSize_ = 0;
    bool recursion_ = false;
    bool abort_ = false;
    EventsCallback processEvents_;
    TzQuickSort quickSort_;
};

// The key text of a path and name: both in upper case (ASCII letters).
std::string FileListKey(std::string_view filePath, std::string_view fileName);

} // namespace krt
