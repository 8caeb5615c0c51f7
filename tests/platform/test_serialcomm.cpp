// The serial line over a pseudo-terminal: exclusive open, raw bytes both
// ways, refusals of unsupported requests, open errors and a vanishing far end.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <span>
#include <vector>

#include "common/PtyPair.h"
#include "platform/SerialComm.h"

namespace krt {
namespace {

using testing::PtyPair;

TEST(SerialCommTest, OpenIsExclusiveAndReopenableAfterClose) {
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

TEST(SerialCommTest, PseudoTerminalRefusalsAreNotErrors) {
  PtyPair pty;
  SerialComm line;
  ASSERT_EQ(line.Open(pty.SlavePath()), 0);
  EXPECT_FALSE(line.ModemLinesSupported());  // DTR on a pseudo-terminal: ENOTTY
  EXPECT_EQ(line.TakeLineEvents(), 0u);
  EXPECT_EQ(line.LastErrno(), 0);
}

TEST(SerialCommTest, OpenErrorsCarryTheirErrno) {
  const struct {
    const char* path;
    int expected;
  } cases[] = {{"/nonexistent/ttyX", ENOENT}, {"/dev/null", ENOTTY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SerialComm line;
    EXPECT_EQ(line.Open(c.path), c.expected);
    EXPECT_EQ(line.LastErrno(), c.expected);
    EXPECT_FALSE(line.IsOpen());
  }
}

TEST(SerialCommTest, BytesTravelRawInBothDirections) {
  PtyPair pty;
  SerialComm line;
  ASSERT_EQ(line.Open(pty.SlavePath()), 0);
  // Bytes a cooked terminal would eat or change: CR, LF, ^C, ^S, 0xFF, NUL.
  const std::string raw("\r\n\x03\x13\xff\x00z", 7);
  for (char c : raw) ASSERT_TRUE(line.WriteByte(static_cast<uint8_t>(c)));
  EXPECT_EQ(line.OutputFree(), line.Settings().writeBufferSize - raw.size());
  EXPECT_EQ(line.OutputQueued(), 0u);  // pushed; a pseudo-terminal reports no driver queue
  EXPECT_EQ(pty.Read(), raw);

  pty.Write(raw);
  std::string got;
  for (int tries = 0; got.size() < raw.size() && tries < 1000; ++tries) {
    uint8_t b;
    if (line.ReadByte(b)) got.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(got, raw);
  EXPECT_EQ(line.InputAvailable(), 0u);
}

TEST(SerialCommTest, PurgeDropsBufferedInputAndOutput) {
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

TEST(SerialCommTest, FarEndGoingAwayClosesTheLine) {
  PtyPair pty;
  SerialComm line;
  ASSERT_EQ(line.Open(pty.SlavePath()), 0);
  pty.Hangup();
  EXPECT_EQ(line.InputAvailable(), 0u);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.DeviceLost(), EIO);
}

// The modem line's hooks: a watcher that sees each block before anyone
// reads it and hears of the far end going away; a hang-up of our own that
// reads as a lost line, so that a transfer on it ends as on an unplugged one.
TEST(SerialCommTest, WatcherSeesBytesFirstAndHangUpClosesAsLost) {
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
  EXPECT_EQ(first, 'N');  // the watcher takes nothing away

  pty.Hangup();
  while (line.InputAvailable() > 0) line.ReadByte(first);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(seen.back(), "");  // told of the loss

  PtyPair second;
  ASSERT_EQ(line.Open(second.SlavePath()), 0);
  EXPECT_EQ(line.DeviceLost(), 0);
  const size_t told = seen.size();
  line.HangUp();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.DeviceLost(), EIO);
  EXPECT_EQ(seen.size(), told);  // our own hang-up is no news
}

}  // namespace
}  // namespace krt
