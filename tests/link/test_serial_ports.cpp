// The byte ports: comm number rules, opening through the COM port table,
// line conditions and open errors, over a pseudo-terminal.
#include <gtest/gtest.h>

#include "common/PtyPair.h"
#include "common/TempDir.h"
#include "link/DtuSerialPort.h"
#include "link/DtuUsbTmsComPort.h"
#include "link/Dtuconst.h"
#include "platform/AppPaths.h"
#include "platform/ComPorts.h"

namespace krt {
namespace {

using testing::PtyPair;
using testing::TempDir;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationDirectory(dir_.str()); }
  void TearDown() override { SetApplicationDirectory(""); }
  TempDir dir_;
};

TEST(DtuPortKindTest, CommNumberRanges) {
  const std::pair<int, TuDtuPortKindType> cases[] = {{0, dtptUnknown},   {1, dtptSerial},   {100, dtptSerial},
                                                     {101, dtptUsbCom}, {200, dtptUsbCom}, {201, dtptUnknown},
                                                     {-1, dtptUnknown}};
  for (const auto& [n, kind] : cases) EXPECT_EQ(GetDtuPortKind(n), kind) << n;
}

TEST(DtuPortKindTest, ComNumberArithmeticOfBothPorts) {
  const struct {
    uint16_t given, tms, serial;
  } cases[] = {{5, 5, 5}, {100, 100, 100}, {105, 5, 5}, {200, 100, 0}};
  for (const auto& c : cases) {
    TzDtuUsbTmsComPort tms;
    TzDtuSerialPort serial;
    tms.SetComNumber(c.given);
    serial.SetComNumber(c.given);
    EXPECT_EQ(tms.ComNumber(), c.tms) << c.given;
    EXPECT_EQ(serial.ComNumber(), c.serial) << c.given;
  }
}

TEST(DtuPortKindTest, ClosedPortGivesNeutralValues) {
  TzDtuUsbTmsComPort port;
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.CharReady());
  EXPECT_EQ(port.GetChar(), 0);
  port.PutChar(1);
  EXPECT_EQ(port.OutBuffFree(), 4096);
  EXPECT_EQ(port.OutBuffUsed(), 0);
  EXPECT_EQ(port.LineError(), 4000);
  EXPECT_EQ(port.WaitHandle(), -1);
}

TEST(DtuPortKindTest, LineEventMaskMapping) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0x0001, 2}, {0x0002, 1}, {0x0004, 3}, {0x0008, 4},    {0x0010, 9},
      {0x0100, 8}, {0x0400, 1117}, {0x8000, 6}, {0x0004 | 0x0008, 0}, {0x0020, 0},
  };
  TzDtuUsbTmsComPort port;
  for (const auto& [mask, code] : cases) {
    port.CommErrorEvent(mask);
    EXPECT_EQ(port.LineError(), code) << std::hex << mask;
  }
}

TEST_F(SerialPortTest, OpensTheDeviceOfTheComTableAndMovesBytes) {
  PtyPair pty;
  WriteComPortEntry(dir_.str(), {7, pty.SlavePath(), "", "pty"});
  TzDtuUsbTmsComPort port;
  port.SetComNumber(107);
  port.SetCommonOpenParms();
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.DeviceName(), pty.SlavePath());
  EXPECT_EQ(port.LineError(), 4000);

  port.PutChar(0x7F);
  port.PutChar(0x00);
  EXPECT_EQ(port.OutBuffUsed(), 0);  // pushed out
  EXPECT_EQ(pty.Read(), std::string("\x7F\x00", 2));
  pty.Write("Q");
  for (int i = 0; i < 1000000 && !port.CharReady(); ++i) {
  }
  EXPECT_EQ(port.GetChar(), 'Q');

  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.LineError(), 4000);
}

TEST_F(SerialPortTest, FullOutputBufferDropsTheByteWithCode8) {
  PtyPair pty;  // nobody reads the far end
  WriteComPortEntry(dir_.str(), {3, pty.SlavePath(), "", "pty"});
  TzDtuUsbTmsComPort port;
  port.SetComNumber(3);
  port.SetCommonOpenParms();
  port.SetOpen(true);
  for (int i = 0; i < 4 * 1024 * 1024 && port.OutBuffFree() > 0; ++i) port.PutChar('x');
  ASSERT_EQ(port.OutBuffFree(), 0);
  port.PutChar('y');
  EXPECT_EQ(port.LineError(), 8);
}

TEST_F(SerialPortTest, OpenFailuresRaiseWithThePrefix) {
  TzDtuUsbTmsComPort port;
  port.SetComNumber(9);
  WriteComPortEntry(dir_.str(), {9, dir_.str() + "/missing-tty", "", ""});
  try {
    port.SetOpen(true);
    FAIL();
  } catch (const EzDTUIOUsbTmsComError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("(EzDTUIOUsbTmsComError) Error  :\rError: While opening Com Port -Error : COM9", 0), 0u) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  }
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.LineError(), 4000 + ENOENT);
}

TEST_F(SerialPortTest, PortBusyElsewhereIsAnOpenError) {
  PtyPair pty;
  WriteComPortEntry(dir_.str(), {4, pty.SlavePath(), "", "pty"});
  TzDtuUsbTmsComPort first, second;
  first.SetComNumber(4);
  second.SetComNumber(4);
  first.SetOpen(true);
  EXPECT_THROW(second.SetOpen(true), EzDTUIOUsbTmsComError);
  EXPECT_EQ(second.LineError(), 4000 + EBUSY);
}

}  // namespace
}  // namespace krt
