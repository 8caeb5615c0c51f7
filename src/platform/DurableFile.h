#pragma once
// Files whose content survives a crash or a power loss: writes that finish or
// throw, fsync of the file and of its directory, new files that appear under
// their name only when they are complete, and whole-file replacement.
//
// Every failure throws std::system_error with the errno of the call that
// failed and the path (or, for a file without a name yet, its directory) in
// the message.
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/UniqueFd.h"

namespace krt {

class DurableFile {
public:
    enum class IfMissing { Fail, Create };
    // How a file without a name is made: as an O_TMPFILE where the file
    // system offers it, otherwise under a hidden temporary name, which is
    // removed again when the file is published or dropped.
    enum class UnnamedKind { TmpFileWherePossible, HiddenName };

    // An existing file opened for appending at its end (a symbolic link is
    // followed). A missing one fails with ENOENT, or is created (mode 0666
    // less the umask) with IfMissing::Create.
    static DurableFile OpenForAppend(const std::string& path, IfMissing ifMissing);

    // A new, empty file in directory that has no name in it yet: nothing
    // shows up there until TryPublishAs names it, and a file that is dropped
    // (or whose process dies) before that leaves nothing under any visible
    // name.
    static DurableFile CreateUnnamed(const std::string& directory,
                                     UnnamedKind kind = UnnamedKind::TmpFileWherePossible);

    // A new, empty file that is to be path, created exclusively: it shows up
    // under that name only at Commit, when it is complete, and Commit fails
    // with EEXIST when an entry of that name exists by then.
    static DurableFile CreateExclusive(const std::string& path);

    // A new, empty file that is to take the place of path: Commit replaces
    // path by it in one step, so that readers and a crash see either the old
    // or the whole new content. A symbolic link at path is followed, so the
    // link stays; an existing file's permission bits are kept.
    static DurableFile CreateReplacement(const std::string& path);

    DurableFile() = default;
    ~DurableFile(); // drops an unpublished file, never throws
    DurableFile(DurableFile&& other) noexcept;
    DurableFile& operator=(DurableFile&& other) noexcept;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // The file's name; empty while it has none a reader could see.
    const std::string& Path() const;

    // Writes all of bytes, going on after short writes and interrupted calls.
    void WriteAll(std::string_view bytes);

    // Puts the content on disk (fsync); for a file that was created under its
    // name by this object, also the directory entry.
    void Sync();

    // Syncs the unnamed file and gives it the name path, unless an entry of
    // that name exists (a file, a directory, even a dangling link): then the
    // result is false and the file stays unnamed. Once named, the directory
    // is synced, and the file stays open for more writes.
    bool TryPublishAs(const std::string& path);
    // As TryPublishAs, and an existing entry fails with EEXIST.
    void PublishAs(const std::string& path);

    // Finishes what the file was opened for: an exclusive new file gets its
    // name as by PublishAs, a replacement is synced and takes the place of
    // its target (then the directory is synced), any other file is synced.
    void Commit();

    // Closes the file and reports a failing close. A file that never got its
    // name is dropped.
    void Close();

private:
    enum class State { Named, TmpFile, HiddenName };

    DurableFile(UniqueFd fd, State state, std::string path, std::string directory);
    static DurableFile CreateUnnamedAs(const std::string& directory, UnnamedKind kind, std::string_view hiddenBase);
    std::string Subject() const;
    int NameWithoutReplacing(const std::string& path);
    void GiveHiddenName();
    void SyncIfWritten();
    void Drop() noexcept;

    UniqueFd fd_;
    State state_ = State::Named;
    std::string path_;      // the name, or the hidden temporary name
    std::string directory_; // where the file's entry is (or will be)
    std::string target_;    // the name Commit gives an exclusive new file or a replacement
    bool replaceTarget_ = false;
    bool contentUnsynced_ = false;
    bool directoryUnsynced_ = false;
};

// fsyncs directory, so that entries created, renamed or removed in it
// survive a power loss. A file system that cannot sync a directory (EINVAL)
// is no failure.
void SyncDirectory(const std::string& directory);

// ---- Reading the files the programs take in ----------------------------
//
// Every file the programs read is read whole through ReadWholeFile, under a
// size cap: it must be a regular file (a symbolic link to one is fine). A
// FIFO, a device, a directory or a socket is refused without blocking (the
// open does not wait for a FIFO's writer), and so is a file over the cap,
// before anything is read. The caps leave a large margin over any real file.

inline constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// KrtAr.INI, Registry.ini, ComPorts.ini, Language.INI, Version.ini,
// QZUTIL.INI and other small text files.
inline constexpr std::size_t kMaxIniFileBytes = 64 * kMiB;
// DWL download files, which appending may let grow over the years.
inline constexpr std::size_t kMaxDwlFileBytes = 256 * kMiB;
// krtsim scenarios.
inline constexpr std::size_t kMaxScenarioFileBytes = 64 * kMiB;

struct FileContent {
    enum class Status {
        Read,    // bytes holds the content
        Missing, // no such file (or a path through something that is no directory)
        Refused, // not a regular file, over the cap, no permission, an I/O error
    };
    Status status = Status::Missing;
    std::string bytes;
    int error = 0;       // the errno that says why, when not Read (EFBIG: over the cap)
    std::string problem; // "<path>: <reason>", when not Read

    bool IsRead() const { return status == Status::Read; }
};

// What to do with a regular file over the cap: refuse it, or read only its
// first maxBytes (for a view that shows the beginning of a file).
enum class Oversize { Refuse, ReadFirstBytes };

FileContent ReadWholeFile(const std::string& path, std::size_t maxBytes, Oversize oversize = Oversize::Refuse);

// A file that could not be used, as an exception: the errno as its code, and
// as its text the problem itself ("<path>: <reason>" and what follows).
class FileProblemError : public std::system_error {
public:
    FileProblemError(int error, std::string text)
        : std::system_error(error, std::generic_category()), text_(std::move(text))
    {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Why ReadWholeFile would refuse path, found without reading it: empty when
// the file is missing or can be read.
std::string UnreadableFileProblem(const std::string& path, std::size_t maxBytes);

// Replaces the file at path by content (CreateReplacement, WriteAll, Commit):
// a crash leaves either the old or the new file, never a mix or a fragment.
void WriteFileAtomically(const std::string& path, std::string_view content);

} // namespace krt
