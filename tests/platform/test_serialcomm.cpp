// The serial line over a pseudo-terminal: exclusive open, raw bytes both
// ways, refusals of unsupported requests, the errno each failing call
// returns, and a vanishing far end.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <functional>
#include <span>
#include <vector>

#include "common/PtyPair.h"
#include "common/TempDir.h"
#include "platform/SerialComm.h"

namespace krt {
namespace {

using testing::PtyPair;
using testing::TempDir;

TEST(SerialCommTest, OpenIsExclusiveAndReopenableAfterClose)
{
    PtyPair pty;
    SerialComm first, second;
    ASSERT_EQ(first.Open(pty.SlavePath()), 0);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_GE(first.Fd(), 0);
    EXPECT_EQ(second.Open(pty.SlavePath()), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_EQ(second.Open(pty.SlavePath()), 0);
}

TEST(SerialCommTest, PseudoTerminalRefusalsAreNotErrors)
{
    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    EXPECT_FALSE(line.ModemLinesSupported()); // DTR on a pseudo-terminal: ENOTTY
    EXPECT_EQ(line.TakeLineEvents(), 0u);
    // The refused DTR request does not surface as an error of a later call.
    uint8_t byte = 0;
    EXPECT_EQ(line.ReadByte(byte).error, 0);
    EXPECT_EQ(line.PushOutput(), 0);
}

TEST(SerialCommTest, OpenErrorsCarryTheirErrno)
{
    TempDir dir;
    testing::WriteFile(dir / "plain-file", "not a terminal");
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {"/nonexistent/ttyX", ENOENT},           // open() fails
        {dir.str(), EISDIR},                     // open() fails
        {"/dev/null", ENOTTY},                   // opens, but is no terminal
        {(dir / "plain-file").string(), ENOTTY}, // likewise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SerialComm line;
        EXPECT_EQ(line.Open(c.path), c.expected);
        EXPECT_FALSE(line.IsOpen());
    }
}

// Each call returns the errno of its own failing system call; nothing of an
// earlier failure leaks into a later call that succeeds.
TEST(SerialCommTest, AFailingCallReturnsItsOwnErrno)
{
    const struct {
        const char* what;
        std::function<int(SerialComm&, PtyPair&)> call;
        int expected;
    } cases[] = {
        {"configure a closed line", [](SerialComm& line, PtyPair&) { return line.Configure({}); }, EBADF},
        {"configure a speed the line has not",
         [](SerialComm& line, PtyPair& pty) {
             EXPECT_EQ(line.Open(pty.SlavePath()), 0);
             SerialLineSettings odd;
             odd.baudRate = 12345;
             return line.Configure(odd);
         },
         EINVAL},
        {"read after the far end hung up",
         [](SerialComm& line, PtyPair& pty) {
             EXPECT_EQ(line.Open(pty.SlavePath()), 0);
             pty.Hangup();
             uint8_t byte = 0;
             const SerialByteResult read = line.ReadByte(byte);
             EXPECT_FALSE(read.moved);
             return read.error;
         },
         EIO},
        {"push after the far end hung up",
         [](SerialComm& line, PtyPair& pty) {
             EXPECT_EQ(line.Open(pty.SlavePath()), 0);
             EXPECT_TRUE(line.WriteByte('x').moved);
             pty.Hangup();
             return line.PushOutput();
         },
         EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPair pty;
        SerialComm line;
        EXPECT_EQ(c.call(line, pty), c.expected);
    }

    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    SerialLineSettings odd;
    odd.baudRate = 12345;
    ASSERT_EQ(line.Configure(odd), EINVAL);
    uint8_t byte = 0;
    const SerialByteResult nothing = line.ReadByte(byte);
    EXPECT_FALSE(nothing.moved);
    EXPECT_EQ(nothing.error, 0); // nothing to read is no failure
    EXPECT_TRUE(line.WriteByte('z').moved);
    EXPECT_EQ(line.PushOutput(), 0);
    EXPECT_EQ(pty.Read(), "z");
}

TEST(SerialCommTest, BytesTravelRawInBothDirections)
{
    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    // Bytes a cooked terminal would eat or change: CR, LF, ^C, ^S, 0xFF, NUL.
    const std::string raw("\r\n\x03\x13\xff\x00z", 7);
    for (char c : raw)
        ASSERT_TRUE(line.WriteByte(static_cast<uint8_t>(c)));
    EXPECT_EQ(line.OutputFree(), line.Settings().writeBufferSize - raw.size());
    EXPECT_EQ(line.OutputQueued(), raw.size()); // a frame waits to leave in one write
    EXPECT_EQ(line.PushOutput(), 0);
    EXPECT_EQ(line.OutputQueued(), 0u); // a pseudo-terminal reports no driver queue
    EXPECT_EQ(pty.Read(), raw);

    pty.Write(raw);
    std::string got;
    for (int tries = 0; got.size() < raw.size() && tries < 1000; ++tries) {
        uint8_t b;
        if (line.ReadByte(b))
            got.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(got, raw);
    EXPECT_EQ(line.InputAvailable(), 0u);
}

TEST(SerialCommTest, PurgeDropsBufferedInputAndOutput)
{
    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    pty.Write("abc");
    ASSERT_GT(line.InputAvailable(), 0u);
    line.PurgeInput();
    EXPECT_EQ(line.InputAvailable(), 0u);
    line.WriteByte('x');
    line.PurgeOutput();
    EXPECT_EQ(line.OutputQueued(), 0u);
    EXPECT_EQ(pty.Read(false), "");
}

TEST(SerialCommTest, FarEndGoingAwayClosesTheLine)
{
    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    pty.Hangup();
    EXPECT_EQ(line.InputAvailable(), 0u);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(line.DeviceLost(), EIO);
    // Reopening clears the reason.
    PtyPair other;
    ASSERT_EQ(line.Open(other.SlavePath()), 0);
    EXPECT_EQ(line.DeviceLost(), 0);
}

// The modem line's hooks: a watcher that sees each block before anyone
// reads it and hears of the far end going away; a hang-up of our own that
// reads as a lost line, so that a transfer on it ends as on an unplugged one.
TEST(SerialCommTest, WatcherSeesBytesFirstAndHangUpClosesAsLost)
{
    PtyPair pty;
    SerialComm line;
    ASSERT_EQ(line.Open(pty.SlavePath()), 0);
    std::vector<std::string> seen;
    line.SetReceiveWatcher([&](std::span<const uint8_t> r) { seen.emplace_back(r.begin(), r.end()); });
    pty.Write("NO CARRIER\r\n");
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_EQ(line.InputAvailable(), 12u);
    EXPECT_EQ(seen, std::vector<std::string>{"NO CARRIER\r\n"});
    uint8_t first = 0;
    EXPECT_TRUE(line.ReadByte(first));
    EXPECT_EQ(first, 'N'); // the watcher takes nothing away

    pty.Hangup();
    while (line.InputAvailable() > 0)
        line.ReadByte(first);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(seen.back(), ""); // told of the loss

    PtyPair second;
    ASSERT_EQ(line.Open(second.SlavePath()), 0);
    EXPECT_EQ(line.DeviceLost(), 0);
    const size_t told = seen.size();
    line.HangUp();
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(line.DeviceLost(), EIO);
    EXPECT_EQ(seen.size(), told); // our own hang-up is no news
}

} // namespace
} // namespace krt
