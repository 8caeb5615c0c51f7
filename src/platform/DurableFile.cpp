/*
 * Provides DurableFile, a write handle in one of three states: Named for an ordinary path, TmpFile
 * for an O_TMPFILE file with no name, and HiddenName for a dot-named temporary used where
 * O_TMPFILE is unavailable. The factories choose the state and record a target. WriteAll and Sync
 * track unsynced content and directory entries. Commit or PublishAs give the file its final name
 * by a link or rename that replaces only when a replacement was requested, and then sync the
 * directory. Drop unlinks a leftover hidden name. ReadWholeFile opens, checks and reads regular
 * files under a byte cap.
 */
#include "platform/DurableFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace krt {
namespace {

// Less the umask, as for any new file.
constexpr mode_t kNewFileMode = 0666;
// Bounds the retries when a hidden name is already taken.
constexpr int kHiddenNameAttempts = 100;

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in directory that listings hide and no file pattern of ours
// matches; pid and counter keep processes and threads apart.
std::string HiddenNameIn(const std::string& directory, std::string_view base)
{
    static std::atomic<unsigned> counter{0};
    std::string name = directory;
    if (name.empty() || name.back() != '/')
        name += '/';
    name += '.';
    name += base;
    // In /etc/app, with base cfg.ini, pid 42 and counter 0, this gives /etc/app/.cfg.ini.42-0.tmp.
    name += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return name;
}

// A symbolic link is followed so that the link itself stays in place.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return path; // a dangling link: the replacement takes its place
    return resolved;
}

UniqueFd CreateHiddenFile(const std::string& directory, std::string_view base, std::string& hiddenPath)
{
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        hiddenPath = HiddenNameIn(directory, base);
        UniqueFd fd(
            ::open(hiddenPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, kNewFileMode));
        // errno is captured at once, before any other call can change it.
        const int error = fd ? 0 : errno;
        if (error == 0)
            return fd;
        if (error != EEXIST)
            ThrowErrno(error, "cannot create a new file in " + directory);
    }
    ThrowErrno(EEXIST, "cannot create a new file in " + directory);
}

// Gives the O_TMPFILE file fd the name path; 0 or the errno of the failing
// link. AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link works for
// anyone.
int LinkDescriptorAs(int fd, const std::string& path)
{
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    // An existing name stays taken whichever way the link is tried, so the /proc fallback is
    // skipped.
    if (errno == EEXIST)
        return EEXIST;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// Renames from to to unless to exists; 0 or the errno of the failing call.
int RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // Any other error, EEXIST included, goes back to the caller unchanged.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // A file system without RENAME_NOREPLACE (NFS): a hard link is just as
    // exclusive, and the temporary name goes afterwards.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

// An existing file keeps its permission bits when it is replaced.
void TakePermissionsOf(const std::string& target, int fd)
{
    struct stat existing {};
    // A missing or non-regular target leaves the new file's umask-derived mode in place.
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return;
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
        const int error = errno;
        ThrowErrno(error, "cannot set the permissions of the replacement of " + target);
    }
}

} // namespace

DurableFile::DurableFile(UniqueFd fd, State state, std::string path, std::string directory)
    : fd_(std::move(fd)), state_(state), path_(std::move(path)), directory_(std::move(directory))
{}

DurableFile::~DurableFile()
{
    Drop();
}

// The source is left Named with an empty path and no descriptor, so its destructor unlinks and
// closes nothing.
DurableFile::DurableFile(DurableFile&& other) noexcept
    : fd_(std::move(other.fd_)), state_(std::exchange(other.state_, State::Named)),
      path_(std::exchange(other.path_, {})), directory_(std::exchange(other.directory_, {})),
      target_(std::exchange(other.target_, {})), replaceTarget_(std::exchange(other.replaceTarget_, false)),
      contentUnsynced_(std::exchange(other.contentUnsynced_, false)),
      directoryUnsynced_(std::exchange(other.directoryUnsynced_, false))
{}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept
{
    if (this != &other) {
        // This object's current file is discarded first, which unlinks its hidden name if it has
        // one.
        Drop();
        fd_ = std::move(other.fd_);
        state_ = std::exchange(other.state_, State::Named);
        path_ = std::exchange(other.path_, {});
        directory_ = std::exchange(other.directory_, {});
        target_ = std::exchange(other.target_, {});
        replaceTarget_ = std::exchange(other.replaceTarget_, false);
        contentUnsynced_ = std::exchange(other.contentUnsynced_, false);
        directoryUnsynced_ = std::exchange(other.directoryUnsynced_, false);
    }
    return *this;
}

DurableFile DurableFile::OpenForAppend(const std::string& path, IfMissing ifMissing)
{
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::open(path.c_str(), flags));
    int error = fd ? 0 : errno;
    bool created = false;
    // Only a missing file leads to creation. Any other open failure, or a failure of the creating
    // open, is thrown below.
    if (error == ENOENT && ifMissing == IfMissing::Create) {
        // Without O_EXCL, so that a dangling link creates its target.
        fd.Reset(::open(path.c_str(), flags | O_CREAT, kNewFileMode));
        error = fd ? 0 : errno;
        created = true;
    }
    if (error != 0)
        ThrowErrno(error, "cannot open " + path + " for appending");
    DurableFile file(std::move(fd), State::Named, path, DirectoryOf(path));
    // A newly created name lives in the directory, so the first Sync also syncs the directory.
    file.directoryUnsynced_ = created;
    return file;
}

DurableFile DurableFile::CreateUnnamed(const std::string& directory, UnnamedKind kind)
{
    // The base "new" is used only for a hidden name. Such a file has no target and must be named
    // with PublishAs or TryPublishAs.
    return CreateUnnamedAs(directory, kind, "new");
}

DurableFile DurableFile::CreateExclusive(const std::string& path)
{
    DurableFile file = CreateUnnamedAs(DirectoryOf(path), UnnamedKind::TmpFileWherePossible, BaseNameOf(path));
    // replaceTarget_ stays false, so Commit publishes without replacing and fails with EEXIST when
    // path already exists.
    file.target_ = path;
    return file;
}

DurableFile DurableFile::CreateReplacement(const std::string& path)
{
    // The link is resolved here, so the rename in Commit replaces the file the link points to and
    // the link itself stays.
    const std::string target = ResolveTarget(path);
    DurableFile file = CreateUnnamedAs(DirectoryOf(target), UnnamedKind::TmpFileWherePossible, BaseNameOf(target));
    file.target_ = target;
    file.replaceTarget_ = true;
    return file;
}

DurableFile DurableFile::CreateUnnamedAs(const std::string& directory, UnnamedKind kind, std::string_view hiddenBase)
{
    if (kind == UnnamedKind::TmpFileWherePossible) {
        UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode));
        const int error = fd ? 0 : errno;
        if (error == 0) {
            DurableFile file(std::move(fd), State::TmpFile, {}, directory);
            // The file is marked unsynced even before any write, so an empty file is still synced
            // before it gets a name.
            file.contentUnsynced_ = true;
            return file;
        }
        // EOPNOTSUPP: the file system has no O_TMPFILE; EISDIR: the kernel
        // has none.
        if (error != EOPNOTSUPP && error != EISDIR)
            ThrowErrno(error, "cannot create a new file in " + directory);
    }
    std::string hiddenPath;
    UniqueFd fd = CreateHiddenFile(directory, hiddenBase, hiddenPath);
    DurableFile file(std::move(fd), State::HiddenName, std::move(hiddenPath), directory);
    file.contentUnsynced_ = true;
    return file;
}

const std::string& DurableFile::Path() const
{
    static const std::string noName;
    // Unnamed and hidden files report an empty path. The static keeps the returned reference
    // valid.
    return state_ == State::Named ? path_ : noName;
}

std::string DurableFile::Subject() const
{
    // Used only in messages: the hidden or named path, or a description for a file without a name.
    if (state_ != State::TmpFile)
        return path_;
    if (target_.empty())
        return "a new file in " + directory_;
    return replaceTarget_ ? "the replacement of " + target_ : "the new " + target_;
}

void DurableFile::WriteAll(std::string_view bytes)
{
    // The flag is set before writing, so even a failed or partial write is synced by a later
    // SyncIfWritten.
    contentUnsynced_ = true;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.Get(), bytes.data(), bytes.size());
        const int error = written < 0 ? errno : 0;
        if (error == EINTR)
            continue;
        if (error != 0)
            ThrowErrno(error, "cannot write " + Subject());
        if (written == 0)
            ThrowErrno(EIO, "cannot write " + Subject() + " (no progress)");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void DurableFile::Sync()
{
    if (::fsync(fd_.Get()) != 0) {
        const int error = errno;
        ThrowErrno(error, "cannot sync " + Subject());
    }
    contentUnsynced_ = false;
    // The directory is synced once, after the content, so the new name is made durable only after
    // the data.
    if (directoryUnsynced_) {
        SyncDirectory(directory_);
        directoryUnsynced_ = false;
    }
}

void DurableFile::SyncIfWritten()
{
    if (contentUnsynced_)
        Sync();
}

int DurableFile::NameWithoutReplacing(const std::string& path)
{
    // An O_TMPFILE file is linked by its descriptor. A hidden file is renamed, which also removes
    // its hidden name.
    if (state_ == State::TmpFile)
        return LinkDescriptorAs(fd_.Get(), path);
    return RenameWithoutReplacing(path_, path);
}

bool DurableFile::TryPublishAs(const std::string& path)
{
    if (state_ == State::Named || replaceTarget_)
        throw std::logic_error("not a new file without a name: " + Subject());
    // The content first: once named, the file must never be seen short.
    SyncIfWritten();
    const int error = NameWithoutReplacing(path);
    // On EEXIST the file stays unnamed, so the caller can try another path with the same content.
    if (error == EEXIST)
        return false;
    if (error != 0)
        ThrowErrno(error, "cannot create " + path);
    state_ = State::Named;
    path_ = path;
    target_.clear();
    directory_ = DirectoryOf(path);
    // The directory is synced just below, so no later Sync needs to repeat it.
    directoryUnsynced_ = false;
    SyncDirectory(directory_);
    return true;
}

void DurableFile::PublishAs(const std::string& path)
{
    if (!TryPublishAs(path))
        ThrowErrno(EEXIST, "cannot create " + path);
}

// rename() needs a name to move: an O_TMPFILE file gets a hidden one first.
void DurableFile::GiveHiddenName()
{
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        // Each attempt draws a new counter value, so a clash moves on to another name.
        const std::string hiddenPath = HiddenNameIn(directory_, BaseNameOf(target_));
        const int error = LinkDescriptorAs(fd_.Get(), hiddenPath);
        if (error == 0) {
            state_ = State::HiddenName;
            path_ = hiddenPath;
            return;
        }
        if (error != EEXIST)
            ThrowErrno(error, "cannot create " + hiddenPath);
    }
    ThrowErrno(EEXIST, "cannot create a temporary name in " + directory_);
}

void DurableFile::Commit()
{
    if (state_ == State::Named) {
        Sync();
        return;
    }
    if (target_.empty())
        throw std::logic_error("a new file without a name cannot be committed: " + Subject());
    // An exclusive file goes through PublishAs, which refuses to replace an existing target.
    if (!replaceTarget_) {
        PublishAs(target_);
        return;
    }
    // The order is content first, then permissions, then the name. A crash before the rename
    // leaves the old target whole, and after it the new one is complete.
    Sync();
    TakePermissionsOf(target_, fd_.Get());
    // rename needs a source name, so an O_TMPFILE file is first linked under a hidden name. From
    // then on, Drop unlinks that name if a later step fails.
    if (state_ == State::TmpFile)
        GiveHiddenName();
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ThrowErrno(error, "cannot replace " + target_);
    }
    // The file now carries the target's name, so Close closes it instead of discarding it, and
    // Drop unlinks nothing.
    state_ = State::Named;
    path_ = std::exchange(target_, {});
    replaceTarget_ = false;
    SyncDirectory(directory_);
}

void DurableFile::Close()
{
    // A file that never got its final name is discarded, along with any hidden name.
    if (state_ != State::Named) {
        Drop();
        return;
    }
    if (fd_ && ::close(fd_.Release()) != 0) {
        const int error = errno;
        // On Linux the descriptor is gone after EINTR too.
        if (error != EINTR)
            ThrowErrno(error, "cannot close " + path_);
    }
}

void DurableFile::Drop() noexcept
{
    // Only a hidden name is unlinked. A Named file is left alone, and an unnamed O_TMPFILE file
    // disappears when its descriptor closes.
    if (state_ == State::HiddenName && !path_.empty())
        ::unlink(path_.c_str());
    fd_.Reset();
    // State is reset to Named with an empty path, so a second Drop, the destructor or a later
    // Close does nothing.
    state_ = State::Named;
    path_.clear();
    target_.clear();
    replaceTarget_ = false;
}

void SyncDirectory(const std::string& directory)
{
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The directory must open successfully. Only EINVAL from fsync is tolerated.
    if (!dir) {
        const int error = errno;
        ThrowErrno(error, "cannot open directory " + directory);
    }
    if (::fsync(dir.Get()) != 0) {
        const int error = errno;
        // Some file systems cannot sync a directory at all.
        if (error != EINVAL)
            ThrowErrno(error, "cannot sync directory " + directory);
    }
}

namespace {

std::string ByteCountText(std::size_t bytes)
{
    // A whole multiple of kMiB reads as, for example, "2 MiB". Anything else, even one byte more,
    // is given in bytes.
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

const char* FileKindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFDIR:
        return "a directory";
    case S_IFSOCK:
        return "a socket";
    default:
        return "of an unknown kind";
    }
}

FileContent Failed(const std::string& path, int error, const std::string& reason)
{
    FileContent result;
    // ENOTDIR counts as missing because a path component that is not a directory means the file
    // cannot exist there.
    result.status = error == ENOENT || error == ENOTDIR ? FileContent::Status::Missing : FileContent::Status::Refused;
    result.error = error;
    result.problem = path + ": " + reason;
    return result;
}

FileContent Failed(const std::string& path, int error)
{
    return Failed(path, error, std::strerror(error));
}

FileContent TooLarge(const std::string& path, std::size_t maxBytes, const std::string& size)
{
    return Failed(path, EFBIG, "larger than " + ByteCountText(maxBytes) + " (" + size + "), not read");
}

// Opens path for reading and checks what it is without reading a byte:
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the
// check is made on the opened descriptor, so the file cannot be swapped
// after it. The result's status is Read when the file may be read; fd and
// size are then set.
FileContent OpenRegularFile(const std::string& path, std::size_t maxBytes, Oversize oversize, UniqueFd& fd,
                            std::size_t& size)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal if such a device is
    // opened.
    fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return Failed(path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(path, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                      std::string("not a regular file (") + FileKindOf(st.st_mode) + "), not read");
    size = static_cast<std::size_t>(st.st_size);
    // With Oversize::Refuse a larger file fails here. Otherwise it is read only up to maxBytes.
    if (size > maxBytes && oversize == Oversize::Refuse)
        return TooLarge(path, maxBytes, std::to_string(size) + " bytes");
    FileContent ready;
    ready.status = FileContent::Status::Read;
    return ready;
}

} // namespace

FileContent ReadWholeFile(const std::string& path, std::size_t maxBytes, Oversize oversize)
{
    UniqueFd fd;
    std::size_t size = 0;
    FileContent result = OpenRegularFile(path, maxBytes, oversize, fd, size);
    if (!result.IsRead())
        return result;
    // One byte beyond the cap tells a file that has grown since the check.
    const std::size_t limit = oversize == Oversize::Refuse ? maxBytes + 1 : maxBytes;
    // The size from fstat only sets the reservation. The loop stops at end of file or at the
    // limit, whichever comes first.
    result.bytes.reserve(std::min(size, maxBytes));
    char buffer[65536];
    while (result.bytes.size() < limit) {
        const ssize_t got = ::read(fd.Get(), buffer, std::min(sizeof buffer, limit - result.bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Failed(path, errno);
        if (got == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // This is reachable only under Refuse, where limit exceeds maxBytes by one.
    if (result.bytes.size() > maxBytes)
        return TooLarge(path, maxBytes, "growing while read");
    return result;
}

std::string UnreadableFileProblem(const std::string& path, std::size_t maxBytes)
{
    UniqueFd fd;
    std::size_t size = 0;
    const FileContent check = OpenRegularFile(path, maxBytes, Oversize::Refuse, fd, size);
    // A missing file gives empty text here, as does a file that may be read.
    return check.status == FileContent::Status::Refused ? check.problem : std::string();
}

void WriteFileAtomically(const std::string& path, std::string_view content)
{
    // If WriteAll or Commit throws, the destructor's Drop removes any hidden name and the old file
    // stays in place.
    DurableFile file = DurableFile::CreateReplacement(path);
    file.WriteAll(content);
    file.Commit();
    // Close reports a failure to close the file, which by now carries its final name.
    file.Close();
}

} // namespace krt
