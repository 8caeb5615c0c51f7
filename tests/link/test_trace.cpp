// The communication trace, the progress display, the abort flag and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/LocalTime.h"
#include "common/TempDir.h"
#include "link/DtuAbort.h"
#include "link/Dtudsply.h"
#include "link/Dtupackt.h"
#include "link/Dtutrace.h"
#include "link/ZCritSec.h"

namespace krt {
namespace {

using testing::LocalMoment;

// The expected header is "Trace Log - Generated on : " followed by the HeaderTimeText form of the
// fixed moment that ListTrace installs, with two spaces on each side of "at".
const std::string HeaderLine = "Trace Log - Generated on : Tue, March 4, 2025  at  3:07:09 pm";

// Fixture that sends a trace to a string list. A new trace writes the header and a " " line as
// soon as its list is set, so every test starts with those two lines.
struct ListTrace {
    TzTraceStringList lines;
    TzDtuTrace trace;
    ListTrace()
    {
        // The clock has to be pinned before SetTStrings, because setting the list writes the
        // header at once using the current clock.
        trace.SetNowFunction([] { return LocalMoment(2025, 3, 4, 15, 7, 9); });
        trace.SetTStrings(&lines);
    }
};

// ------------------------------------------------------------------- trace

TEST(DtuTrace, StartWritesTheHeader)
{
    ListTrace t;
    EXPECT_EQ(t.lines.Lines(), (std::vector<std::string>{HeaderLine, " "}));
    // Hour 0 prints as 12 am and hour 12 as 12 pm. Minutes and seconds are padded to two digits,
    // but the hour and day are not.
    EXPECT_EQ(TzDtuTrace::HeaderTimeText(LocalMoment(2024, 12, 1, 0, 5, 0)), "Sun, December 1, 2024  at  12:05:00 am");
    EXPECT_EQ(TzDtuTrace::HeaderTimeText(LocalMoment(2024, 7, 15, 12, 0, 59)), "Mon, July 15, 2024  at  12:00:59 pm");
}

// The default limit allows 2 header lines plus 195 logged lines, which makes 197. The 196th Log
// clears the list and rewrites only the header.
TEST(DtuTrace, ListStartsOverOnThe196thLineAfterAStart)
{
    ListTrace t;
    // The largest size seen during the loop, so the check below can bound any moment when the list
    // briefly runs past its limit.
    size_t most = 0;
    for (int i = 1; i <= 195; ++i) {
        t.trace.Log("line " + std::to_string(i));
        most = std::max(most, t.lines.Lines().size());
    }
    EXPECT_EQ(t.lines.Lines().size(), 197u);
    EXPECT_EQ(t.lines.Lines().back(), "line 195");
    t.trace.Log("line 196");
    // The line that set off the restart is dropped, not carried into the new round.
    EXPECT_EQ(t.lines.Lines(), (std::vector<std::string>{HeaderLine, " "}));
    // And the next round has the same length.
    for (int i = 1; i <= 195; ++i)
        t.trace.Log("again");
    EXPECT_EQ(t.lines.Lines().size(), 197u);
    // A restart may leave at most one line beyond the 197 that are kept.
    EXPECT_LE(most, 198u);
}

// Non-positive or very small limits must not restart forever or grow without bound. The list stays
// at the header, the " " line and at most one logged line.
TEST(DtuTrace, TinyMaximumStartsOverWithoutRunningAway)
{
    for (int32_t max : {-1, 0, 1, 3, 4, 5}) {
        ListTrace t;
        t.trace.SetMaxTraceLines(max);
        for (int i = 0; i < 10; ++i)
            t.trace.Log("x");
        EXPECT_LE(t.lines.Lines().size(), 3u) << "max " << max;
        EXPECT_EQ(t.lines.Lines().front(), HeaderLine) << "max " << max;
    }
}

// Thirty bytes of 200 each print as "200 ", 4 characters each. A row ends once its text passes 75
// characters: 19 values make 76, so 19 go on the first row and the other 11 go on a second row.
TEST(DtuTrace, PacketDumpIsCutAfter75Characters)
{
    ListTrace t;
    TzSSPRecvPacket pk;
    for (int i = 0; i < 30; ++i)
        pk.AddByteToRecvData(200);
    int pumped = 0;
    // Counts the calls to the message-pump callback, which PacketLog makes while it dumps the
    // packet.
    t.trace.SetProcessMessages([&] { ++pumped; });
    t.trace.PacketLog("Recv Data", pk);

    std::string nineteen, eleven;
    for (int i = 0; i < 19; ++i)
        nineteen += "200 ";
    for (int i = 0; i < 11; ++i)
        eleven += "200 ";
    ASSERT_EQ(nineteen.size(), 76u);
    EXPECT_EQ(t.lines.Lines(),
              (std::vector<std::string>{HeaderLine, " ",
                                        "Packet: Recv Data Type : QWB Smart Serial Usage: For Receiving len: 30",
                                        "    " + nineteen, "    " + eleven}));
    // The pump runs once per dumped byte, so 30 bytes give 30 calls.
    EXPECT_EQ(pumped, 30);
}

TEST(DtuTrace, PacketDumpOfShortNumbersAndOfAnEmptyPacket)
{
    ListTrace t;
    TzSSPSendPacket ack;
    ack.MakeAck(3, 1);
    t.trace.PacketLog("Ack", ack);
    // Values are printed in decimal with no padding, each followed by one space.
    EXPECT_EQ(t.lines.Lines().back(), "    4 0 127 1 0 3 246 110 ");
    TzSSPSendPacket empty;
    t.trace.PacketLog("Empty", empty);
    // A packet of length 0 gets only its header line and no dump row.
    EXPECT_EQ(t.lines.Lines().back(), "Packet: Empty Type : QWB Smart Serial Usage: For Sending len: 0");
}

TEST(DtuTrace, ChannelsAndTheOffState)
{
    // A default-constructed trace has destination dtNone. Logging to it is silently skipped,
    // whereas an unopened file destination raises.
    TzDtuTrace off;
    off.Log("nothing"); // dtNone: every channel does nothing
    off.PacketLog("x", TzSSPSendPacket());
    EXPECT_EQ(off.DestType(), dtNone);

    ListTrace t;
    t.trace.ProtocolLog("p");
    t.trace.DTUIOLog("i");
    t.trace.UserAbortLog("u");
    t.trace.DtuTapiLog("ringing");
    // The four channels write their text unchanged to the same list, except the Tapi channel,
    // which adds the "Tapi Modem : " prefix.
    EXPECT_EQ(std::vector<std::string>(t.lines.Lines().begin() + 2, t.lines.Lines().end()),
              (std::vector<std::string>{"p", "i", "u", "Tapi Modem : ringing"}));
    t.trace.SetDestType(dtNone);
    t.trace.Log("after");
    // Once the destination is dtNone, "after" is not written, so the size stays at 2 + 4.
    EXPECT_EQ(t.lines.Lines().size(), 6u);
}

TEST(DtuTrace, MissingListRaises)
{
    TzDtuTrace trace;
    try {
        // A null list is refused with EzDTUTraceError and is never stored.
        trace.SetTStrings(nullptr);
        FAIL() << "nothing raised";
    } catch (const EzDTUTraceError& e) {
        EXPECT_STREQ(e.what(), "TStrings Object not assigned");
    }
}

TEST(DtuTrace, FileDestinationWritesOneLinePerLog)
{
    testing::TempDir dir;
    const std::string path = (dir / "trace.txt").string();
    // Existing content must disappear: SetFileName truncates the file and then writes the header.
    testing::WriteFile(path, "old content that must go\n");
    {
        TzDtuTrace trace;
        trace.SetNowFunction([] { return LocalMoment(2025, 3, 4, 15, 7, 9); });
        trace.SetFileName(path);
        EXPECT_TRUE(trace.FileOpen());
        trace.Log("first");
        trace.DTUIOLog("second");
        // Flushed per line: readable while the trace is still open.
        EXPECT_EQ(testing::ReadFile(path), HeaderLine + "\n \nfirst\nsecond\n");
    }
    // Destroying the trace adds nothing more, such as a footer, to the file.
    EXPECT_EQ(testing::ReadFile(path), HeaderLine + "\n \nfirst\nsecond\n");
}

TEST(DtuTrace, UnopenableFileRaisesAndLaterLinesRaiseToo)
{
    testing::TempDir dir;
    TzDtuTrace trace;
    // The open fails because the parent directory does not exist. The file system error comes out
    // as std::system_error, not as EzDTUTraceError.
    EXPECT_THROW(trace.SetFileName((dir / "no-such-dir" / "trace.txt").string()), std::system_error);
    EXPECT_FALSE(trace.FileOpen());
    try {
        // The destination is still a file even though it is not open, so each later line raises
        // instead of being skipped.
        trace.Log("x");
        FAIL() << "nothing raised";
    } catch (const EzDTUTraceError& e) {
        EXPECT_STREQ(e.what(), "Trace Log File not Open or assigned");
    }
}

// ----------------------------------------------------------------- display

struct RecordingLabel : TzProgressLabel {
    // Holds every text in the order it was shown, so the tests can check both the sequence and the
    // layout.
    std::vector<std::string> texts;
    void ShowText(const std::string& Text) override { texts.push_back(Text); }
};

TEST(DTUDisplay, LayoutAlternatesEveryTwoCommands)
{
    RecordingLabel label;
    TzDTUDisplay display;
    display.SetProgressLabel(&label);
    for (int call = 1; call <= 5; ++call)
        display.ShowDeviceCmd(1, 254);
    // In the spaced layout there are two spaces after each colon. The two halves are joined by
    // "\r", and the text ends with "... ".
    const std::string spaced = "Device Command:  Getting Wand Data\rWand Command:  Getting Wand Data... ";
    const std::string plain = "Device Command: Getting Wand Data\rWand Command: Getting Wand Data... ";
    EXPECT_EQ(label.texts, (std::vector<std::string>{spaced, spaced, plain, plain, spaced}));
}

TEST(DTUDisplay, TextsWithOneNameMissing)
{
    struct Row {
        uint8_t devCmd, wndCmd;
        std::string spaced;
    };
    // When either name is empty, the other name is shown under "Executing Command: \r ". When both
    // are empty, only " ... " is left. The wand name for 157 ends in a space, which gives two
    // spaces before the dots.
    const Row rows[] = {
        {3, 255, "Executing Command: \r Getting Wand Status - 1... "},
        {7, 0, "Executing Command: \r Getting button Data... "},
        {0, 0, "Executing Command: \r ... "},
        {5, 157, "Executing Command: \r Quad Beeping the Device ... "},
        {20, 99, "Device Command:  Unknown Device Command : 20\rWand Command:  Unknown Wand Command : 99... "},
    };
    for (const Row& row : rows) {
        RecordingLabel label;
        TzDTUDisplay display;
        display.SetProgressLabel(&label);
        display.ShowDeviceCmd(row.devCmd, row.wndCmd);
        EXPECT_EQ(label.texts.at(0), row.spaced) << int(row.devCmd) << "/" << int(row.wndCmd);
    }
}

TEST(DTUDisplay, CommandNameTables)
{
    struct Row {
        int cmd;
        const char* device;
        const char* wand;
    };
    // These rows probe the edges of each table. Device codes 0 and 2 to 6 have an empty name.
    // Codes with no entry are written as "Unknown ... Command : n", and some wand codes are named
    // "Not used".
    const Row rows[] = {
        {0, "", ""},
        {1, "Getting Wand Data", "Unknown Wand Command : 1"},
        {2, "", "Unknown Wand Command : 2"},
        {6, "", "Unknown Wand Command : 6"},
        {7, "Getting button Data", "Unknown Wand Command : 7"},
        {8, "Writing Button Data", "Unknown Wand Command : 8"},
        {10, "Writing Button Data", "Getting Wand Schedule"},
        {11, "Getting button Data", "Getting Wand Data"},
        {13, "Getting button Data", "Setting Wand Time"},
        {14, "Unknown Device Command : 14", "Setting Wand Data"},
        {17, "Unknown Device Command : 17", "Not used"},
        {26, "Unknown Device Command : 26", "Not used"},
        {27, "Unknown Device Command : 27", "Unknown Wand Command : 27"},
        {48, "Unknown Device Command : 48", "Not used"},
        {57, "Unknown Device Command : 57", "Not used"},
        {152, "Unknown Device Command : 152", "Setting Device Modem Initilization String"},
        {157, "Unknown Device Command : 157", "Quad Beeping the Device "},
        {161, "Unknown Device Command : 161", "Ending Session"},
        {162, "Unknown Device Command : 162", "Unknown Wand Command : 162"},
        {242, "Unknown Device Command : 242", "Unknown Wand Command : 242"},
        {243, "Unknown Device Command : 243", "Resetting Wand Statistics"},
        {253, "Unknown Device Command : 253", "Getting Wand Historical Data"},
        {255, "Unknown Device Command : 255", "Getting Wand Status - 1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TzDTUDisplay::DeviceCommandName(static_cast<uint8_t>(row.cmd)), row.device) << row.cmd;
        EXPECT_EQ(TzDTUDisplay::WandCommandName(static_cast<uint8_t>(row.cmd)), row.wand) << row.cmd;
    }
}

TEST(DTUDisplay, ReadyAndEndedAndNoLabel)
{
    RecordingLabel label;
    TzDTUDisplay display;
    // With no label set, nothing is shown.
    display.ShowReadyForInput(); // no label: nothing happens
    // This call is made without a label, and the check on texts[1] shows it does not advance the
    // layout counter.
    display.ShowDeviceCmd(1, 254);
    display.SetProgressLabel(&label);
    display.ShowReadyForInput();
    display.ShowDeviceCmd(1, 11);
    display.ShowCommunicationsEnded();
    ASSERT_EQ(label.texts.size(), 3u);
    EXPECT_EQ(label.texts[0], "Ready to Communicate");
    EXPECT_EQ(label.texts[1].substr(0, 17), "Device Command:  ") << "the call without a label did not count";
    EXPECT_EQ(label.texts[2], "Communications Ended");
}

// -------------------------------------------------------------- abort flag

TEST(UserAbort, RaisingTheFlagIsTracedOnce)
{
    ListTrace t;
    TzUserAbort abort;
    // With no trace attached, raising the flag must simply succeed, not fail.
    abort.SetAborted(true); // no trace yet: nothing to write to
    abort.Clear();
    abort.SetDTUTrace(&t.trace);
    abort.SetAborted(true);
    abort.SetAborted(true);
    EXPECT_TRUE(abort.Aborted());
    abort.Clear();
    EXPECT_FALSE(abort.Aborted());
    abort.SetAborted(false);
    abort.SetAborted(true);
    EXPECT_EQ(std::vector<std::string>(t.lines.Lines().begin() + 2, t.lines.Lines().end()),
              (std::vector<std::string>{"USER ABORT Requested", "USER ABORT Requested"}));
}

// -------------------------------------------------------------------- lock

TEST(CriticalSectionLock, ReentrantForTheOwnerAndExclusiveForOthers)
{
    // The same thread can lock again. LockCount reports how many times the owner currently holds
    // the lock.
    TzCriticalSectionLock lock;
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.LockCount(), 2);

    std::atomic<bool> otherGotIn = false;
    // The other thread must block until the owner's count falls to 0.
    std::thread other([&] {
        lock.Lock();
        otherGotIn = true;
        lock.UnLock();
    });
    // The 50 ms pause gives the other thread time to try the lock. It makes a wrong early entry
    // likely to show up but does not prove there is none.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherGotIn);
    lock.UnLock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherGotIn) << "still held once";
    lock.UnLock();
    // The join returns only after the last UnLock has let the other thread in and out again, which
    // leaves the count at 0.
    other.join();
    EXPECT_TRUE(otherGotIn);
    EXPECT_EQ(lock.LockCount(), 0);

    lock.UnLock(); // without a Lock: nothing, the count stays at 0
    EXPECT_EQ(lock.LockCount(), 0);
}

TEST(CriticalSectionLock, DestroyLeavesWhatTheOwnerStillHolds)
{
    auto lock = std::make_unique<TzCriticalSectionLock>();
    lock->Lock();
    lock->Lock();
    lock->UnLock();
    {
        // The guard locks when it is built, taking the count from 1 to 2, and unlocks when it
        // leaves scope, taking it back to 1.
        TzCriticalSectionGuard guard(*lock);
        EXPECT_EQ(lock->LockCount(), 2);
    }
    EXPECT_EQ(lock->LockCount(), 1);
    // The count is still 1 when the lock is destroyed.
    lock.reset(); // must leave the section once more before it goes
}

} // namespace
} // namespace krt
