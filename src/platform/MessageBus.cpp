/*
 * Emulates window messages across processes with Unix datagram sockets in one shared bus
 * directory. Each BusWindow binds "<id>.sock" and then publishes "<id>.info", which holds a magic
 * line, its pid, and its escaped class name and caption. MessageBus lists that directory, parses
 * the info files and probes each socket with connect, removing registrations whose socket refuses.
 * It then sends encoded datagrams to windows whose class and caption match without regard to case.
 * Receivers drain their socket without blocking through ReadPending; the directory is the only
 * state the processes share.
 */
#include "platform/MessageBus.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "platform/IniText.h"

namespace krt {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";
constexpr std::string_view kInfoSuffix = ".info";
// A registration holds a class name and a caption: a few hundred bytes.
constexpr std::size_t kMaxInfoFileBytes = 64 * 1024;
// The first line of every info file; a file with another first line is skipped as not a
// registration.
constexpr std::string_view kInfoMagic = "KRTBUS 1";

// Datagram layout: "KRTM", version 1, name length, wParam and lParam as
// 8 bytes each with the low byte first, then the name.
constexpr char kMessageMagic[4] = {'K', 'R', 'T', 'M'};
constexpr std::uint8_t kMessageVersion = 1;
// 22 bytes: magic 4, version 1, name length 1, wParam 8, lParam 8. The name follows at offset 22.
constexpr size_t kHeaderSize = 4 + 1 + 1 + 8 + 8;
constexpr size_t kMaxDatagramSize = kHeaderSize + BusMessage::kMaxMessageNameLength;

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, which the memcpy below copies.
    if (path.size() >= sizeof address.sun_path)
        ThrowErrno(ENAMETOOLONG, "socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd NewDatagramSocket()
{
    // Close-on-exec keeps started programs from inheriting bus sockets, and non-blocking keeps
    // every send and recv from waiting.
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        ThrowErrno(errno, "cannot create a message bus socket");
    return fd;
}

// ---- info files: class and caption may hold any byte --------------------

std::string EscapeLine(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Percent-encodes "%", LF, CR and NUL as lowercase %hh, so "a\nb" becomes "a%0ab" and
        // every field stays on one line. Escaping "%" itself keeps the decoding unambiguous.
        if (c == '%' || c == '\n' || c == '\r' || c == '\0') {
            constexpr char hex[] = "0123456789abcdef";
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeLine(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two following characters to be decoded; otherwise it is kept literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // The decoded byte is accepted only when strtol consumed both characters; "%zz" stays
            // as written.
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<BusWindowInfo> ParseInfo(const std::string& content)
{
    std::vector<std::string_view> lines;
    std::string_view rest = content;
    // A trailing newline adds no empty line, but an empty caption before it still counts.
    // "M\n7\nc\n\n" gives the four lines "M", "7", "c" and "".
    while (!rest.empty()) {
        const size_t stop = rest.find('\n');
        lines.push_back(rest.substr(0, stop));
        rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 1);
    }
    if (lines.size() != 4 || lines[0] != kInfoMagic)
        return std::nullopt;
    BusWindowInfo info;
    const std::string pidText(lines[1]);
    char* end = nullptr;
    info.pid = static_cast<pid_t>(std::strtol(pidText.c_str(), &end, 10));
    // The pid line must be a whole positive decimal number.
    if (pidText.empty() || *end != '\0' || info.pid <= 0)
        return std::nullopt;
    info.className = UnescapeLine(lines[2]);
    info.caption = UnescapeLine(lines[3]);
    return info;
}

// ---- datagrams ------------------------------------------------------------

void CheckMessage(const BusMessage& message)
{
    if (message.name.empty() || message.name.size() > BusMessage::kMaxMessageNameLength)
        throw std::invalid_argument("message name must have 1 to 255 bytes: \"" + message.name + "\"");
}

void PutLittleEndian(std::string& out, std::int64_t value)
{
    // Negative values go out in two's complement: -1 becomes eight 0xff bytes.
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8)
        out += static_cast<char>(bits & 0xff);
}

std::int64_t GetLittleEndian(const unsigned char* bytes)
{
    std::uint64_t bits = 0;
    // Reads from the last byte down, so byte 0 ends up lowest, mirroring PutLittleEndian.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    return static_cast<std::int64_t>(bits);
}

std::string EncodeMessage(const BusMessage& message)
{
    std::string out(kMessageMagic, sizeof kMessageMagic);
    out += static_cast<char>(kMessageVersion);
    // The name length fits in this one byte only because CheckMessage has already run in every
    // caller shown.
    out += static_cast<char>(message.name.size());
    PutLittleEndian(out, message.wParam);
    PutLittleEndian(out, message.lParam);
    out += message.name;
    return out;
}

std::optional<BusMessage> DecodeMessage(const unsigned char* bytes, size_t size)
{
    if (size < kHeaderSize || std::memcmp(bytes, kMessageMagic, sizeof kMessageMagic) != 0 ||
        bytes[4] != kMessageVersion)
        return std::nullopt;
    const size_t nameLength = bytes[5];
    // The size must match exactly, so a datagram with trailing bytes is rejected as well as a
    // short one.
    if (nameLength == 0 || size != kHeaderSize + nameLength)
        return std::nullopt;
    BusMessage message;
    message.wParam = GetLittleEndian(bytes + 6);
    message.lParam = GetLittleEndian(bytes + 14);
    message.name.assign(reinterpret_cast<const char*>(bytes + kHeaderSize), nameLength);
    return message;
}

// ---- finding windows ------------------------------------------------------

enum class Liveness { Alive, Dead };

// A datagram connect reaches a bound socket or is refused: a socket file
// whose owner died refuses, which tells a stale registration for certain
// (unlike the process number, which may have been reused).
Liveness ConnectTo(const std::string& socketPath, UniqueFd& connected)
{
    UniqueFd fd = NewDatagramSocket();
    const sockaddr_un address = AddressOf(socketPath);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connected = std::move(fd);
        return Liveness::Alive;
    }
    // ENOENT means the socket file is gone, and ECONNREFUSED means no process is bound to it.
    if (errno == ECONNREFUSED || errno == ENOENT)
        return Liveness::Dead;
    // In this case connected is left untouched, so callers that need a descriptor must check it.
    return Liveness::Alive; // unknown trouble: do not remove what may still live
}

void RemoveRegistration(const std::string& basePath)
{
    ::unlink((basePath + std::string(kInfoSuffix)).c_str());
    ::unlink((basePath + std::string(kSocketSuffix)).c_str());
}

bool ProcessIsGone(pid_t pid)
{
    // Signal 0 only tests for existence, and EPERM means the process still exists. A pid of 0 is
    // never treated as gone.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Registration ids start with the owner's process number ("<pid>-...").
pid_t PidFromFileName(std::string_view name)
{
    // Reads only the leading digits, so "1234-0-567" gives 1234. A name with no leading digits
    // gives 0, which ProcessIsGone treats as alive.
    pid_t pid = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            break;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

struct DirectoryEntries {
    std::vector<std::string> infoBases;   // registrations with an info file
    std::vector<std::string> socketBases; // every socket file
};

DirectoryEntries ListDirectory(const std::string& directory)
{
    DirectoryEntries entries;
    DIR* dir = ::opendir(directory.c_str());
    // A missing or unreadable directory lists as empty.
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.ends_with(kInfoSuffix))
            entries.infoBases.emplace_back(name.substr(0, name.size() - kInfoSuffix.size()));
        else if (name.ends_with(kSocketSuffix))
            entries.socketBases.emplace_back(name.substr(0, name.size() - kSocketSuffix.size()));
    }
    ::closedir(dir);
    // The sort lets RemoveUnpublishedSockets use binary_search. It also fixes the order in which
    // Windows reports registrations, and so which match PostMessage picks.
    std::sort(entries.infoBases.begin(), entries.infoBases.end());
    return entries;
}

// A crash between binding and publishing leaves a socket without info.
void RemoveUnpublishedSockets(const std::string& directory, const DirectoryEntries& entries)
{
    for (const std::string& base : entries.socketBases) {
        const bool published = std::binary_search(entries.infoBases.begin(), entries.infoBases.end(), base);
        // A socket is removed only when its owner is dead. A live process between bind and Publish
        // keeps its socket.
        if (!published && ProcessIsGone(PidFromFileName(base)))
            ::unlink((directory + base + std::string(kSocketSuffix)).c_str());
    }
}

bool Matches(const BusWindowInfo& window, std::string_view className, std::string_view caption)
{
    // An empty className or caption matches any window.
    return (className.empty() || ini::EqualNoCase(window.className, className)) &&
           (caption.empty() || ini::EqualNoCase(window.caption, caption));
}

std::string NewRegistrationId()
{
    static std::atomic<unsigned> sequence{0};
    static const unsigned salt = std::random_device{}();
    // The pid lets orphan cleanup find the owner, and the per-process sequence separates windows
    // within one process. Example: "1234-0-567".
    return std::to_string(::getpid()) + "-" + std::to_string(sequence++) + "-" + std::to_string(salt % 100000);
}

} // namespace

// ---- BusWindow --------------------------------------------------------------

BusWindow::BusWindow(std::string className, std::string caption, std::string busDirectory)
    : className_(std::move(className)), caption_(std::move(caption)), ownerPid_(::getpid())
{
    const std::string directory =
        busDirectory.empty() ? MessageBus::DefaultDirectory() : WithTrailingSlash(std::move(busDirectory));
    // Binding comes before Publish, so an info file that a lister can see already has a bound
    // socket behind it.
    basePath_ = directory + NewRegistrationId();
    UniqueFd fd = NewDatagramSocket();
    const std::string socketPath = basePath_ + std::string(kSocketSuffix);
    const sockaddr_un address = AddressOf(socketPath);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno(errno, "cannot bind " + socketPath);
    socket_ = std::move(fd);
    try {
        Publish();
    } catch (...) {
        ::unlink(socketPath.c_str());
        throw;
    }
}

BusWindow::~BusWindow()
{
    // A forked child shares the object but not the registration.
    if (::getpid() == ownerPid_)
        Unpublish();
}

void BusWindow::Publish() const
{
    const std::string content = std::string(kInfoMagic) + "\n" + std::to_string(ownerPid_) + "\n" +
                                EscapeLine(className_) + "\n" + EscapeLine(caption_) + "\n";
    // The whole file is rewritten, so SetCaption replaces all four lines together with the new
    // caption.
    WriteFileAtomically(basePath_ + std::string(kInfoSuffix), content);
}

void BusWindow::Unpublish() const
{
    RemoveRegistration(basePath_);
}

void BusWindow::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    Publish();
}

std::vector<BusMessage> BusWindow::ReadPending(size_t maxMessages)
{
    std::vector<BusMessage> messages;
    // One byte larger than the largest valid datagram. With MSG_TRUNC, a result above
    // kMaxDatagramSize identifies an over-long datagram.
    unsigned char buffer[kMaxDatagramSize + 1];
    // Stops at maxMessages; any datagrams left stay queued for the next call.
    while (messages.size() < maxMessages) {
        // MSG_TRUNC makes recv report the real length, so an over-long
        // datagram is recognised and dropped instead of read cut short.
        const ssize_t got = ::recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: nothing more pending
        }
        if (static_cast<size_t>(got) > kMaxDatagramSize)
            continue;
        // Datagrams that do not decode are dropped without notice.
        if (auto message = DecodeMessage(buffer, static_cast<size_t>(got)))
            messages.push_back(std::move(*message));
    }
    return messages;
}

// ---- MessageBus -------------------------------------------------------------

MessageBus::MessageBus(std::string busDirectory)
    : directory_(busDirectory.empty() ? DefaultDirectory() : WithTrailingSlash(std::move(busDirectory)))
{}

std::string MessageBus::DefaultDirectory()
{
    const std::string directory = RuntimeDirectory() + "bus";
    EnsurePrivateDirectory(directory);
    // Returned with a trailing slash, like an explicit directory, so that directory_ + base forms
    // a path. The directory is ensured on every call.
    return directory + "/";
}

std::vector<BusWindowInfo> MessageBus::Windows() const
{
    const DirectoryEntries entries = ListDirectory(directory_);
    // Listing also cleans up: orphan sockets and dead registrations are removed from the shared
    // directory.
    RemoveUnpublishedSockets(directory_, entries);
    std::vector<BusWindowInfo> windows;
    for (const std::string& base : entries.infoBases) {
        const std::string basePath = directory_ + base;
        const FileContent content = ReadWholeFile(basePath + std::string(kInfoSuffix), kMaxInfoFileBytes);
        auto info = content.IsRead() ? ParseInfo(content.bytes) : std::nullopt;
        if (!info)
            continue; // vanished meanwhile, or not ours
        info->socketPath = basePath + std::string(kSocketSuffix);
        UniqueFd probe;
        // The probe connection is closed again at the end of the iteration; SendTo connects again
        // before sending.
        if (ConnectTo(info->socketPath, probe) == Liveness::Dead) {
            RemoveRegistration(basePath);
            continue;
        }
        windows.push_back(std::move(*info));
    }
    return windows;
}

bool MessageBus::FindWindow(std::string_view className, std::string_view caption) const
{
    const auto windows = Windows();
    return std::any_of(windows.begin(), windows.end(),
                       [&](const BusWindowInfo& w) { return Matches(w, className, caption); });
}

namespace {

MessageBus::PostResult SendTo(const BusWindowInfo& window, const std::string& datagram)
{
    UniqueFd connected;
    // The !connected test catches the case where ConnectTo reports Alive after an unexpected error
    // without handing back a descriptor.
    if (ConnectTo(window.socketPath, connected) == Liveness::Dead || !connected)
        return MessageBus::PostResult::NoSuchWindow;
    // MSG_NOSIGNAL avoids SIGPIPE. Because of MSG_DONTWAIT, a full receive queue fails at once,
    // which is reported as ReceiverBusy.
    const ssize_t sent = ::send(connected.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(datagram.size()))
        return MessageBus::PostResult::Delivered;
    return errno == ECONNREFUSED ? MessageBus::PostResult::NoSuchWindow : MessageBus::PostResult::ReceiverBusy;
}

} // namespace

MessageBus::PostResult MessageBus::PostMessage(std::string_view className, std::string_view caption,
                                               const BusMessage& message) const
{
    // Validating first means an invalid name throws before the directory is listed or cleaned.
    CheckMessage(message);
    // Only the first matching window, in sorted name order, receives the message.
    for (const BusWindowInfo& window : Windows())
        if (Matches(window, className, caption))
            return SendTo(window, EncodeMessage(message));
    return PostResult::NoSuchWindow;
}

size_t MessageBus::Broadcast(const BusMessage& message) const
{
    CheckMessage(message);
    const std::string datagram = EncodeMessage(message);
    const pid_t self = ::getpid();
    size_t reached = 0;
    // Windows of the calling process are skipped, and only Delivered sends are counted.
    for (const BusWindowInfo& window : Windows())
        if (window.pid != self && SendTo(window, datagram) == PostResult::Delivered)
            ++reached;
    return reached;
}

} // namespace krt
