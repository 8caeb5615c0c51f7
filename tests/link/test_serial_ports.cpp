// The byte ports: comm number rules, opening through the COM port table,
// bytes both ways, line conditions, a full output buffer and open errors,
// over a pseudo-terminal. What both ports share runs as one table over both;
// what sets them apart has tests of its own.
#include <gtest/gtest.h>
#include <sys/poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "common/PtyPair.h"
#include "common/TempDir.h"
#include "link/DtuSerialPort.h"
#include "link/DtuUsbTmsComPort.h"
#include "link/Dtuconst.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/ComPorts.h"
#include "platform/UniqueFd.h"

namespace krt {
namespace {

using testing::PtyPair;
using testing::TempDir;

// The port's own output buffer capacity. A closed port reports all of it free, and subtracting it
// from the bytes queued gives how many went on into the driver.
constexpr uint16_t BufferSize = TzDtuSerialLinePort::BufferSize;

// Opens the port expecting a failure; the errno the raised error carries.
int UsbTmsOpenErrno(TzDtuSerialLinePort& port)
{
    // The USB TMS port raises EzDTUIOUsbTmsComError and keeps 4000 plus the errno in LineError, so
    // subtracting 4000 gives the errno back. For example, ENOENT leaves 4000 + ENOENT and yields
    // ENOENT.
    try {
        port.SetOpen(true);
    } catch (const EzDTUIOUsbTmsComError&) {
        return port.LineError() - 4000;
    }
    // SetOpen returned without raising. The failure is recorded, and the 0 returned matches no
    // expected errno in the table.
    ADD_FAILURE() << "the open did not fail";
    return 0;
}

// The serial port raises std::system_error instead, and its code is the errno itself.
int SerialOpenErrno(TzDtuSerialLinePort& port)
{
    try {
        port.SetOpen(true);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    ADD_FAILURE() << "the open did not fail";
    return 0;
}

// One row per port class. Each BothPortsTest runs once per row and reads from it whatever differs
// between the two classes.
struct PortKind {
    const char* name;
    std::function<std::unique_ptr<TzDtuSerialLinePort>()> make;
    TuDtuPortKindType kind;
    // LineError while nothing has gone wrong (also after open and close).
    uint16_t idleLineError;
    // LineError after a call on the line failed with errno err.
    uint16_t (*lineErrorAfterFailure)(int err);
    // Picks UsbTmsOpenErrno or SerialOpenErrno, because the two classes report a failed open
    // through different exception types.
    int (*openErrno)(TzDtuSerialLinePort& port);
};

// gtest calls this to name a parameter in failure output; without it the struct would be printed
// as raw bytes.
void PrintTo(const PortKind& kind, std::ostream* os)
{
    *os << kind.name;
}

// The USB TMS row idles at LineError 4000 and reads 4000 + errno after a failure. The serial row
// reads 0 in both cases.
const PortKind PortKinds[] = {
    {"UsbTmsCom", [] { return std::make_unique<TzDtuUsbTmsComPort>(); }, dtptUsbCom, 4000,
     [](int err) { return static_cast<uint16_t>(4000 + err); }, UsbTmsOpenErrno},
    {"Serial", [] { return std::make_unique<TzDtuSerialPort>(); }, dtptSerial, 0, [](int) { return uint16_t{0}; },
     SerialOpenErrno},
};

// A COM port table in a scratch application directory.
class ComTableTest : public ::testing::Test {
protected:
    // Points the application directory at the scratch directory, so the entries MapCom writes are
    // the table the ports consult. TearDown clears it again for later tests.
    void SetUp() override { SetApplicationDirectory(dir_.str()); }
    void TearDown() override { SetApplicationDirectory(""); }
    // Maps a COM number to a device path, leaving the entry's other two fields empty.
    void MapCom(int number, const std::string& device) { WriteComPortEntry(dir_.str(), {number, device, "", ""}); }
    TempDir dir_;
};

// Combines the COM table fixture with parameterisation over PortKinds.
class BothPortsTest : public ComTableTest, public ::testing::WithParamInterface<PortKind> {
protected:
    // Always uses COM 7, mapped to the pty's slave. SetCommonOpenParms comes before SetOpen here,
    // as in every open in this file.
    std::unique_ptr<TzDtuSerialLinePort> OpenOver(const PtyPair& pty)
    {
        MapCom(7, pty.SlavePath());
        auto port = GetParam().make();
        port->SetComNumber(7);
        port->SetCommonOpenParms();
        port->SetOpen(true);
        return port;
    }
    // Queues bytes until the far end, which nobody reads, takes no more and
    // the output buffer is full; the number queued.
    static size_t FillOutput(TzDtuSerialLinePort& port)
    {
        // The 16 MiB cap keeps the loop finite if OutBuffFree never reaches 0. The count includes
        // the bytes already pushed through to the driver.
        size_t queued = 0;
        for (; queued < 16 * 1024 * 1024 && port.OutBuffFree() > 0; ++queued)
            port.PutChar('x');
        return queued;
    }
};

// Names each instance after its row, for example Kinds/BothPortsTest.X/Serial.
INSTANTIATE_TEST_SUITE_P(Kinds, BothPortsTest, ::testing::ValuesIn(PortKinds),
                         [](const auto& info) { return std::string(info.param.name); });

bool WaitReadable(int fd)
{
    // Waits up to 10 s. A return of 1 means this single descriptor has an event.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10'000) == 1;
}

// One Read may return fewer bytes than wanted, so reads repeat until at least count have come.
std::string ReadExactly(const PtyPair& pty, size_t count)
{
    std::string got;
    while (got.size() < count)
        got += pty.Read();
    return got;
}

TEST_P(BothPortsTest, ClosedPortGivesNeutralValues)
{
    auto port = GetParam().make();
    EXPECT_EQ(port->DtuPortKind(), GetParam().kind);
    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->CharReady());
    // A closed port reads 0 and drops PutChar silently, so OutBuffFree stays at the full
    // BufferSize.
    EXPECT_EQ(port->GetChar(), 0);
    port->PutChar(1);
    EXPECT_EQ(port->OutBuffFree(), BufferSize);
    EXPECT_EQ(port->OutBuffUsed(), 0);
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);
    EXPECT_EQ(port->WaitHandle(), -1);
}

TEST_P(BothPortsTest, OpensTheDeviceOfTheComTableMovesBytesAndCloses)
{
    PtyPair pty;
    auto port = OpenOver(pty);
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(port->DeviceName(), pty.SlavePath());
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);

    // NUL, 0xFF and carriage return must come out unaltered, which the read below checks byte for
    // byte.
    for (uint8_t b : {0x7F, 0x00, 0xFF, 0x0D})
        port->PutChar(b);
    // With room in the driver, PutChar pushes each byte straight through rather than holding it.
    EXPECT_EQ(port->OutBuffUsed(), 0); // pushed out
    EXPECT_EQ(ReadExactly(pty, 4), std::string("\x7F\x00\xFF\x0D", 4));
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);

    // The NUL shows a 0 byte reads just like the 0 of nothing waiting, so only CharReady tells the
    // two apart.
    pty.Write(std::string("Q\0", 2));
    ASSERT_TRUE(WaitReadable(port->WaitHandle()));
    ASSERT_TRUE(port->CharReady());
    EXPECT_EQ(port->GetChar(), 'Q');
    EXPECT_EQ(port->GetChar(), 0);
    EXPECT_FALSE(port->CharReady());
    EXPECT_EQ(port->GetChar(), 0); // nothing waiting is no failure
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);

    pty.Write("dropped");
    ASSERT_TRUE(WaitReadable(port->WaitHandle()));
    // Discards bytes already waiting in the driver, not only those the port has read.
    port->FlushInBuffer();
    EXPECT_FALSE(port->CharReady());

    // Closing gives back the -1 handle and the idle code. Reopening shows the device was released.
    port->SetOpen(false);
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(port->WaitHandle(), -1);
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);
    port->SetOpen(true); // the line can be had again
    EXPECT_TRUE(port->Open());
}

TEST_P(BothPortsTest, ASingleLineConditionReadsItsCode)
{
    // Each mask sets a single condition bit. The unknown bit 0x0020 reads 0.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0x0001, 2}, {0x0002, 1},    {0x0004, 3}, {0x0008, 4}, {0x0010, 9},
        {0x0100, 8}, {0x0400, 1117}, {0x8000, 6}, {0x0020, 0},
    };
    // The port is never opened: conditions are fed straight in through CommErrorEvent.
    auto port = GetParam().make();
    for (const auto& [mask, code] : cases) {
        port->CommErrorEvent(mask);
        EXPECT_EQ(port->LineError(), code) << std::hex << mask;
    }
}

TEST_P(BothPortsTest, FullOutputBufferWaitsThroughTheEventPumpForRoom)
{
    PtyPair pty;
    auto port = OpenOver(pty);
    TzPollEventPump pump;
    // The clock stands still, so the write time-out can never expire during this test.
    TzManualClock clock; // stands still: the port waits for room however slow the far end is
    port->SetEventPump(&pump);
    port->SetClock(&clock);
    const size_t queued = FillOutput(*port);
    ASSERT_EQ(port->OutBuffFree(), 0);
    // The far end starts reading only once the port waits: the event runs inside its wait.
    const size_t inDriver = queued - BufferSize;
    std::string drained;
    // This runs only when the port pumps events while it waits for room, so the draining happens
    // inside the PutChar below.
    pump.Post([&] { drained = ReadExactly(pty, inDriver); });

    port->PutChar('y');
    EXPECT_EQ(drained.size(), inDriver);
    EXPECT_EQ(port->LineError(), GetParam().idleLineError);
    std::string rest;
    // Each OutBuffUsed call pushes queued bytes on. The loop stops once the BufferSize held bytes
    // plus 'y' have arrived, with 'y' last because it was queued after them.
    while (rest.size() < BufferSize + 1) {
        port->OutBuffUsed(); // pushes
        rest += pty.Read();
    }
    EXPECT_EQ(rest.size(), BufferSize + 1u);
    EXPECT_EQ(rest.back(), 'y');
}

TEST_P(BothPortsTest, OutputBufferFullPastTheWriteTimeOutReadsCode8)
{
    PtyPair pty; // nobody reads the far end
    auto port = OpenOver(pty);
    TzPollEventPump pump;
    // The clock starts at 5000 ms. Only the advances below count, because the wait is timed from
    // when it begins.
    TzManualClock clock(5000);
    port->SetEventPump(&pump);
    port->SetClock(&clock);
    FillOutput(*port);
    ASSERT_EQ(port->OutBuffFree(), 0);
    // Either side of the write time-out: still waiting 1 ms before it, given up at it.
    bool waitingBeforeTimeOut = false;
    // The first event moves the clock to 1 ms short of the limit. If the port is still waiting, it
    // pumps again and runs the second event, which records that and steps the clock onto the
    // limit.
    pump.Post([&] {
        clock.AdvanceMs(TzDtuSerialLinePort::WriteTimeOutMs - 1);
        pump.Post([&] {
            waitingBeforeTimeOut = true;
            clock.AdvanceMs(1);
        });
    });

    port->PutChar('y');
    EXPECT_TRUE(waitingBeforeTimeOut);
    // No pending events proves both ran. Code 8 is the same code the single-condition table gives
    // bit 0x0100.
    EXPECT_EQ(pump.PendingCount(), 0u);
    EXPECT_EQ(port->LineError(), 8);
    // The time-out refuses 'y' but leaves the port open.
    EXPECT_EQ(port->OutBuffUsed(), BufferSize); // 'y' was not queued
    EXPECT_TRUE(port->Open());
}

TEST_P(BothPortsTest, FarEndGoneWhileReadingClosesThePort)
{
    PtyPair pty;
    auto port = OpenOver(pty);
    // After the hangup, the read fails with EIO. The port closes itself and reports DeviceLost.
    pty.Hangup();
    EXPECT_EQ(port->GetChar(), 0);
    EXPECT_FALSE(port->Open());
    EXPECT_TRUE(port->DeviceLost());
    EXPECT_EQ(port->LineError(), GetParam().lineErrorAfterFailure(EIO));
}

// A Unix socket: open() refuses it with ENXIO, as it refuses a device that has gone away.
UniqueFd BindUnixSocket(const std::string& path)
{
    // CLOEXEC keeps the socket from being inherited across exec.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path leaves the zeroed last byte as the terminator. A
    // longer path would be cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // If socket() failed, fd tests false and errno comes from socket(); otherwise errno comes from
    // bind().
    if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + path);
    // The caller keeps the returned descriptor so that the socket path stays bound while the opens
    // run.
    return fd;
}

TEST_P(BothPortsTest, AFailedOpenCarriesTheErrnoOfTheFailingStep)
{
    // Both this file and /dev/null open, but neither is a terminal, so the terminal step fails
    // with ENOTTY.
    testing::WriteFile(dir_ / "plain-file", "not a terminal");
    const UniqueFd socket = BindUnixSocket((dir_ / "sock").string());
    PtyPair held;
    // The holder has the pty slave open first, so the port's open of the same device is refused
    // with EBUSY.
    SerialComm holder;
    ASSERT_EQ(holder.Open(held.SlavePath()), 0);
    const struct {
        std::string device;
        int expected;
    } cases[] = {
        {(dir_ / "missing-tty").string(), ENOENT},
        {dir_.str(), EISDIR},
        {"/dev/null", ENOTTY},
        {(dir_ / "plain-file").string(), ENOTTY},
        {(dir_ / "sock").string(), ENXIO},
        {held.SlavePath(), EBUSY},
    };
    // Each case remaps COM 9 and builds a fresh port, so no state carries from one case to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        MapCom(9, c.device);
        auto port = GetParam().make();
        port->SetComNumber(9);
        port->SetCommonOpenParms();
        EXPECT_EQ(GetParam().openErrno(*port), c.expected);
        EXPECT_FALSE(port->Open());
        EXPECT_EQ(port->LineError(), GetParam().lineErrorAfterFailure(c.expected));
    }
}

// --- what sets the two ports apart ---------------------------------------------

TEST(DtuPortKindTest, CommNumberRanges)
{
    // Numbers 1–100 are serial and 101–200 are USB COM. Everything else, including 0 and
    // negatives, is unknown.
    const std::pair<int, TuDtuPortKindType> cases[] = {{0, dtptUnknown},  {1, dtptSerial},   {100, dtptSerial},
                                                       {101, dtptUsbCom}, {200, dtptUsbCom}, {201, dtptUnknown},
                                                       {-1, dtptUnknown}};
    for (const auto& [n, kind] : cases)
        EXPECT_EQ(GetDtuPortKind(n), kind) << n;
}

TEST(DtuPortKindTest, ComNumberArithmeticOfBothPorts)
{
    // Traced cases: given 105, both ports report 5. Given 200, the USB port reports 100 and the
    // serial port 0.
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

TEST(DtuPortKindTest, SeveralLineConditionsAtOnce)
{
    // With several bits at once, the USB port reads 0 while the serial port reads the single-bit
    // code of one of them. Parity+framing gives 3 (bit 0x0004's code), break+overflow gives 2 (bit
    // 0x0001's), and unknown+framing gives 4 (bit 0x0008's).
    const struct {
        uint32_t mask;
        uint16_t tms, serial;
    } cases[] = {
        {0x0004 | 0x0008, 0, 3}, // parity and framing
        {0x0010 | 0x0001, 0, 2}, // break and input overflow
        {0x0020 | 0x0008, 0, 4}, // an unknown bit beside framing
    };
    TzDtuUsbTmsComPort tms;
    TzDtuSerialPort serial;
    for (const auto& c : cases) {
        tms.CommErrorEvent(c.mask);
        serial.CommErrorEvent(c.mask);
        EXPECT_EQ(tms.LineError(), c.tms) << std::hex << c.mask;
        EXPECT_EQ(serial.LineError(), c.serial) << std::hex << c.mask;
    }
}

TEST(DtuPortKindTest, OnlyTheSerialPortIsTheModemsPort)
{
    TzDtuSerialPort serial;
    // For the serial port, ApdComPort is the very object CommPort returns. The USB port is not a
    // TzDtuSerialPort, so the cast yields null.
    EXPECT_EQ(&serial.ApdComPort(), &serial.CommPort());
    TzDtuUsbTmsComPort tms;
    TzDtuPort& asPort = tms;
    EXPECT_EQ(dynamic_cast<TzDtuSerialPort*>(&asPort), nullptr);
}

TEST_F(ComTableTest, UsbTmsOpenFailuresRaiseWithThePrefix)
{
    TzDtuUsbTmsComPort port;
    port.SetComNumber(9);
    MapCom(9, dir_.str() + "/missing-tty");
    try {
        port.SetOpen(true);
        FAIL();
    } catch (const EzDTUPortOpenError& e) {
        const std::string text = e.what();
        // rfind from position 0 can match only at the start, so comparing with 0 is a starts-with
        // test.
        EXPECT_EQ(text.rfind("(EzDTUIOUsbTmsComError) Error  :\rError: While opening Com Port -Error : COM9", 0), 0u)
            << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos);
        // What the reader's log names: the port, its device and the reason.
        EXPECT_EQ(e.ComNumber(), 9);
        EXPECT_EQ(e.DevicePath(), dir_.str() + "/missing-tty");
        EXPECT_EQ(e.Errno(), ENOENT);
    }
    EXPECT_FALSE(port.Open());
    // The failed open also leaves the errno in LineError, in the 4000 + errno form.
    EXPECT_EQ(port.LineError(), 4000 + ENOENT);
}

TEST_F(ComTableTest, UsbTmsOpenOfAVanishedDeviceGivesTheAdvice)
{
    const UniqueFd socket = BindUnixSocket((dir_ / "sock").string());
    MapCom(12, (dir_ / "sock").string());
    TzDtuUsbTmsComPort port;
    // By the number arithmetic above, the USB port reduces 112 to 12, so the table entry for 12 is
    // the one opened.
    port.SetComNumber(112);
    try {
        port.SetOpen(true);
        FAIL();
    } catch (const EzDTUPortOpenError& e) {
        EXPECT_EQ(e.Errno(), ENXIO);
        const std::string text = e.what();
        EXPECT_EQ(
            text.rfind("(EzDTUIOUsbTmsComError) Error  :\rWhile opening Com Port : 12  Windows Error No : 1450\r\r"
                       "Most likely problem: Trying to open a virtual com port\r",
                       0),
            0u)
            << text;
    }
}

TEST_F(ComTableTest, SerialOpenFailureNamesThePort)
{
    MapCom(3, dir_.str() + "/missing-tty");
    TzDtuSerialPort port;
    // The serial port reduces 103 to 3, as 105 became 5 above, so it opens the COM3 entry and
    // names it in the error.
    port.SetComNumber(103);
    try {
        port.SetOpen(true);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find("COM3 (" + dir_.str() + "/missing-tty)"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace krt
