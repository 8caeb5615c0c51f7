#pragma once
// Window messages between the programs of one user, over Unix domain
// datagram sockets in "<runtime directory>/bus/".
//
// A listening top-level window registers with its class name and caption
// (BusWindow): it binds "<id>.sock" and publishes "<id>.info" naming its
// class, caption and process. Senders find windows by class and caption and
// post a message, carried by its name with two 64-bit parameters. Sending
// never blocks: a receiver whose queue is full loses the message, as a
// posted message to a hung window would be lost. Windows of processes that
// died are noticed (their socket refuses connections) and their files are
// removed by whoever notices.
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/UniqueFd.h"

namespace krt {

struct BusMessage {
    std::string name; // 1 to kMaxMessageNameLength bytes
    std::int64_t wParam = 0;
    std::int64_t lParam = 0;

    static constexpr size_t kMaxMessageNameLength = 255;
};

struct BusWindowInfo {
    std::string className;
    std::string caption;
    pid_t pid = 0;
    std::string socketPath;
};

// A registered listening window. Watch Fd() for readability (poll, or a
// QSocketNotifier) and call ReadPending() when it is readable.
class BusWindow {
public:
    // busDirectory defaults to MessageBus::DefaultDirectory(). Throws
    // std::system_error when the socket cannot be created or published.
    BusWindow(std::string className, std::string caption, std::string busDirectory = {});
    ~BusWindow();
    BusWindow(const BusWindow&) = delete;
    BusWindow& operator=(const BusWindow&) = delete;

    int Fd() const { return socket_.Get(); }
    const std::string& ClassName() const { return className_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);

    // Messages that have arrived, oldest first; never waits. Malformed
    // datagrams are dropped. At most maxMessages are taken per call so that
    // a flood cannot hold up the caller; the rest stay pending.
    std::vector<BusMessage> ReadPending(size_t maxMessages = 1000);

private:
    void Publish() const;
    void Unpublish() const;

    std::string className_;
    std::string caption_;
    std::string basePath_; // without ".sock" / ".info"
    UniqueFd socket_;
    pid_t ownerPid_;
};

class MessageBus {
public:
    enum class PostResult { Delivered, NoSuchWindow, ReceiverBusy };

    explicit MessageBus(std::string busDirectory = {});
    // "<RuntimeDirectory()>bus/", created 0700 when missing.
    static std::string DefaultDirectory();
    const std::string& Directory() const { return directory_; }

    // The live windows, in a stable order; stale registrations are removed.
    std::vector<BusWindowInfo> Windows() const;
    // Like FindWindow: an empty className or caption matches any; both
    // compare without regard to ASCII case.
    bool FindWindow(std::string_view className, std::string_view caption) const;
    // Posts to the first window that matches (as FindWindow).
    PostResult PostMessage(std::string_view className, std::string_view caption, const BusMessage& message) const;
    // Posts to every live window of every other process; returns how many
    // windows took the message.
    size_t Broadcast(const BusMessage& message) const;

private:
    std::string directory_;
};

} // namespace krt
