/*
 * Exercises a bus on which each BusWindow registers a class and caption in a shared directory and
 * receives datagrams on its own Unix socket. MessageBus lists those registrations, finds windows,
 * posts to the one that matches, and broadcasts to the windows of other processes. Class and
 * caption match without regard to case, and an empty pattern matches any window. The tests also
 * cover leftovers from dead processes, which lookups detect and remove, and malformed datagrams,
 * which the reader drops. A receiver whose queue is full makes the sender get ReceiverBusy instead
 * of blocking.
 */
#include "platform/MessageBus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::ChildProcess;
using krt::testing::Pipe;
using krt::testing::TempDir;

// Class and caption the windows register under; several lookups below pass them in other letter
// cases on purpose.
constexpr char kMainClass[] = "TKrtAuRdForm";
constexpr char kTitle[] = "Quorzan KRT Auto Reader";
constexpr int kWaitMs = 5000;

// True only when poll reports exactly one ready descriptor; a timeout (0) and a poll failure (-1)
// both give false.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1;
}

// Waits for the socket to turn readable before draining it, so an empty result means nothing
// arrived within the timeout, not that the read beat the sender.
std::vector<BusMessage> Receive(BusWindow& window, int timeoutMs = kWaitMs)
{
    if (!WaitReadable(window.Fd(), timeoutMs))
        return {};
    return window.ReadPending();
}

// Counts the directory's entries; the tests use it to check which window files are left on disk.
size_t FilesIn(const std::string& directory)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

// Each test gets a fresh directory; windows are handed the path with a trailing slash, while the
// bus gets the bare path.
class MessageBusTest : public ::testing::Test {
protected:
    std::string Dir() const { return dir_.str() + "/"; }

    TempDir dir_;
    // Declared after dir_, so the directory exists before the bus is built from its path.
    MessageBus bus_{dir_.str()};
};

TEST_F(MessageBusTest, PostReachesTheOneWindowThatMatches)
{
    BusWindow main(kMainClass, kTitle, Dir());
    BusWindow companion("TOrvMainForm", kTitle, Dir());

    // The extreme values -1 and INT64_MIN check that both 64-bit parameters arrive with no
    // truncation or loss of sign.
    const BusMessage message{"QWB_KrtAr_End_ActyHandler_Wait", -1, INT64_MIN};
    // Class and caption are posted in other cases than registered and still reach the main window,
    // but not the companion that shares its caption.
    EXPECT_EQ(bus_.PostMessage("tkrtaurdform", "QUORZAN KRT AUTO READER", message), MessageBus::PostResult::Delivered);

    const auto received = Receive(main);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, message.name);
    EXPECT_EQ(received[0].wParam, -1);
    EXPECT_EQ(received[0].lParam, INT64_MIN);
    EXPECT_TRUE(companion.ReadPending().empty());

    // A matching class with another caption finds nothing; an empty name and a 256-character name
    // are refused with invalid_argument before anything is sent.
    EXPECT_EQ(bus_.PostMessage(kMainClass, "Another Caption", message), MessageBus::PostResult::NoSuchWindow);
    EXPECT_THROW(bus_.PostMessage(kMainClass, kTitle, BusMessage{"", 0, 0}), std::invalid_argument);
    EXPECT_THROW(bus_.PostMessage(kMainClass, kTitle, BusMessage{std::string(256, 'n'), 0, 0}), std::invalid_argument);
}

TEST_F(MessageBusTest, FindWindowByClassAndCaption)
{
    EXPECT_FALSE(bus_.FindWindow("TOrvMainForm", kTitle));
    {
        // Newline, carriage return and a percent sequence in the caption show that it is compared
        // as given, apart from letter case, and not decoded.
        BusWindow companion("TOrvMainForm", "Title\nwith %41 odd\r bytes", Dir());
        EXPECT_TRUE(bus_.FindWindow("TOrvMainForm", "Title\nwith %41 odd\r bytes"));
        // An empty class or an empty caption matches any window.
        EXPECT_TRUE(bus_.FindWindow("torvmainform", ""));
        EXPECT_TRUE(bus_.FindWindow("", "title\nWITH %41 odd\r bytes"));
        EXPECT_FALSE(bus_.FindWindow("TOrvMainForm", kTitle));

        // After the rename the old caption misses and the new one hits.
        companion.SetCaption(kTitle);
        EXPECT_TRUE(bus_.FindWindow("TOrvMainForm", kTitle));
        ASSERT_EQ(bus_.Windows().size(), 1u);
        EXPECT_EQ(bus_.Windows()[0].pid, ::getpid());
    }
    // Once the window leaves scope it is no longer found, and its files are gone from the
    // directory.
    EXPECT_FALSE(bus_.FindWindow("TOrvMainForm", ""));
    EXPECT_EQ(FilesIn(dir_.str()), 0u); // a closed window leaves nothing behind
}

TEST_F(MessageBusTest, BroadcastReachesOtherProcessesButNotTheSender)
{
    Pipe ready;
    Pipe result;
    // The child registers its own window, signals that it is ready, and reports 'y' only if
    // exactly the broadcast message arrived with both parameters zero.
    ChildProcess other([&] {
        BusWindow window(kMainClass, kTitle, Dir());
        ready.Notify();
        const auto received = Receive(window);
        result.Notify(received.size() == 1 && received[0].name == "A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640" &&
                              received[0].wParam == 0 && received[0].lParam == 0
                          ? 'y'
                          : 'n');
        return 0;
    });
    // The broadcast must wait until the child's window exists, or it could reach no one.
    ASSERT_EQ(ready.WaitForByte(kWaitMs), '!');
    BusWindow own(kMainClass, kTitle, Dir());

    // Broadcast returns the number of windows reached: here 1, because the window in the sending
    // process is skipped although its class and caption match.
    EXPECT_EQ(bus_.Broadcast({"A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640", 0, 0}), 1u);
    EXPECT_EQ(result.WaitForByte(kWaitMs), 'y');
    // A short 100 ms wait confirms that nothing reached the sender's own window.
    EXPECT_FALSE(WaitReadable(own.Fd(), 100));
    EXPECT_EQ(other.Wait(), 0);
}

TEST_F(MessageBusTest, WindowsOfDeadProcessesAreDetectedAndCleaned)
{
    Pipe ready;
    ChildProcess crashed([&] {
        BusWindow window("TOrvMainForm", kTitle, Dir());
        ready.Notify();
        ::pause();
        return 0;
    });
    ASSERT_EQ(ready.WaitForByte(kWaitMs), '!');
    EXPECT_TRUE(bus_.FindWindow("TOrvMainForm", kTitle));
    const pid_t deadPid = crashed.Pid();
    crashed.Kill(); // its destructor never runs: the files stay behind
    EXPECT_EQ(FilesIn(dir_.str()), 2u);

    // A socket whose owner died before publishing it, named as ours are.
    const std::string orphan = Dir() + std::to_string(deadPid) + "-9-1.sock";
    {
        // Binding creates the socket file; closing the descriptor at the end of the block leaves a
        // file with no reader, as if its owner had died before publishing it.
        UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, orphan.c_str());
        ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // The dead pid makes both lookups miss, and the bus clears the leftovers: afterwards neither
    // the killed window's two files nor the orphan socket remain.
    EXPECT_FALSE(bus_.FindWindow("TOrvMainForm", kTitle));
    EXPECT_EQ(bus_.PostMessage("TOrvMainForm", kTitle, {"QWB_KrtAr_Launch_Pgm_Restore", 0, 0}),
              MessageBus::PostResult::NoSuchWindow);
    EXPECT_EQ(FilesIn(dir_.str()), 0u);
}

TEST_F(MessageBusTest, MalformedDatagramsAreDropped)
{
    BusWindow main(kMainClass, kTitle, Dir());
    // The socket path comes from the bus's listing, so raw datagrams can be sent straight to the
    // window without going through PostMessage's checks.
    const std::string socketPath = bus_.Windows().at(0).socketPath;
    UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::connect(sender.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // From the cases below: a 4-byte magic, version 1, a name length of 3, 16 zero bytes, then the
    // name "abc", 25 bytes in all.
    std::string valid("KRTM\x01\x03", 6);
    valid += std::string(16, '\0') + "abc";
    // Each datagram breaks one rule; the over-long one is the valid 25 bytes plus 600 more.
    const std::string bad[] = {
        "",
        "KRTM",
        std::string("KRTM\x02\x03", 6) + std::string(16, '\0') + "abc", // unknown version
        std::string("KRTM\x01\x04", 6) + std::string(16, '\0') + "abc", // length does not match
        std::string("KRTM\x01\x00", 6) + std::string(16, '\0'),         // empty name
        valid + std::string(600, 'x'),                                  // over-long
        "XXXX" + valid.substr(4),                                       // wrong magic
    };
    for (const std::string& datagram : bad)
        ASSERT_EQ(::send(sender.Get(), datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    // None of the seven bad datagrams produces a message, and reading them does not block the
    // valid one sent next.
    EXPECT_TRUE(main.ReadPending().empty());
    ASSERT_EQ(::send(sender.Get(), valid.data(), valid.size(), 0), static_cast<ssize_t>(valid.size()));
    const auto received = main.ReadPending();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "abc");
}

TEST_F(MessageBusTest, AFullReceiverDropsMessagesWithoutBlockingTheSender)
{
    BusWindow busy(kMainClass, kTitle, Dir());
    size_t delivered = 0;
    MessageBus::PostResult last = MessageBus::PostResult::Delivered;
    // Posts until a send fails, filling the window's socket queue; the cap of 2000 keeps the loop
    // finite if the queue never fills.
    for (int i = 0; i < 2000 && last == MessageBus::PostResult::Delivered; ++i) {
        last = bus_.PostMessage(kMainClass, kTitle, {"QWB_KrtAr_Open_ActyHandler", i, 0});
        if (last == MessageBus::PostResult::Delivered)
            ++delivered;
    }
    // A full receiver makes the post return ReceiverBusy rather than wait.
    EXPECT_EQ(last, MessageBus::PostResult::ReceiverBusy);
    const auto received = busy.ReadPending();
    ASSERT_EQ(received.size(), delivered);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].wParam, static_cast<std::int64_t>(i)); // in order, none lost before the drop
    // After the queue is drained the same window accepts messages again.
    EXPECT_EQ(bus_.PostMessage(kMainClass, kTitle, {"again", 0, 0}), MessageBus::PostResult::Delivered);
}

} // namespace
} // namespace krt
