// Wand status, statistics by firmware, the record count, the multi-part
// download reply and the record list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "device/Wandinfo.h"
#include "link/DtuAbort.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

using testing::ByteListOf;
using testing::MultiReply;
using testing::RecordsBlock;
using testing::TextRecord;
using testing::WandStatisticsFields;
using testing::WandStatusFields;

// Tests how TzWandInfo decodes wand replies. ReadInPenStatus takes a length-prefixed status
// dataset, and ReadInPenStatistics takes a statistics dataset whose fields depend on the firmware
// version and ID-only flag read from the status, so status is read first. ReadInWandData takes a
// count-prefixed block of 21-byte records, expanding ID-only records by their flags byte, and
// ReadInMultiData decodes a combined reply that feeds all three in order and stops at the first
// error. The fixture sets the time separator to ':' for each test and resets it afterward;
// TzWandData stores the records and throws EzWandDataError on a bad length or index.
class WandInfoTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimeSeparator(':'); }
    void TearDown() override { SetTimeSeparator(0); }

    // Asserts both the return value and a zero code, because a status of the wrong length also
    // returns true with code 0.
    void ReadStatus(const WandStatusFields& status)
    {
        TzCommError code = -1;
        ASSERT_TRUE(info.ReadInPenStatus(ByteListOf(status.Bytes()), code));
        ASSERT_EQ(code, 0);
    }
    // Checks only the return value; code is left unchecked.
    void ReadStatistics(const WandStatisticsFields& stats)
    {
        TzCommError code = -1;
        ASSERT_TRUE(info.ReadInPenStatistics(ByteListOf(stats.Bytes()), code));
    }

    // One object shared by every case of a test, so each read replaces the status or statistics
    // read before it.
    TzWandInfo info;
};

TEST_F(WandInfoTest, StatusOfWrongLengthIsNoErrorButLeavesFieldsEmpty)
{
    TzCommError code = -1;
    const std::string bytes = WandStatusFields{}.Bytes();
    // 43 bytes are the length byte plus 42 data bytes, one short of the 44 that Bytes() builds.
    // The call still succeeds with code 0, but no field is filled.
    EXPECT_TRUE(info.ReadInPenStatus(ByteListOf(bytes.substr(0, 43)), code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(info.StatusAvailable());
    EXPECT_EQ(info.HardWareId(), "");
    EXPECT_EQ(info.WandDateTime(), TzDateTime());
    EXPECT_EQ(info.VersionNumber(), 0.0f);
    EXPECT_FALSE(info.IdOnlyState());
}

TEST_F(WandInfoTest, StatusFieldsDecode)
{
    WandStatusFields status;
    status.Clock = 1710511329; // 2024-03-15 14:02:09
    status.Interval = 3600;
    // 0x85 includes 0x80, the bit the other tests set alone for ID-only wands, which is why
    // IdOnlyState is true here.
    status.ModeFlags = 0x85;
    status.SchChange = 86399;
    status.Stations = 12;
    status.Patrols = 3;
    status.WakeUps = 513;
    status.StartPointer = 40;
    status.EndPointer = 100;
    // A leading space and a trailing carriage return are trimmed, so Version() returns "7.1".
    status.Version = " 7.1\r";
    ReadStatus(status);
    EXPECT_TRUE(info.StatusAvailable());
    EXPECT_EQ(info.DataLen(), "43");
    EXPECT_EQ(info.HardWareId(), "000123");
    EXPECT_EQ(info.SoftwareID(), "W1234567");
    EXPECT_EQ(info.CurrentDate(), "2024.03.15");
    EXPECT_EQ(info.CurrentTime(), "14:02:09");
    EXPECT_EQ(info.WandDateTime(), TzDateTime::FromCivil(2024, 3, 15, 14, 2, 9));
    // The interval is shown as a date-time counted from 1970, so 3600 seconds reads as 01:00:00 on
    // the first day; SchChange 86399 shows the same way as 23:59:59.
    EXPECT_EQ(info.Interval(), "1970.01.01 01:00:00");
    EXPECT_TRUE(info.ScheduleAvailable());
    EXPECT_FALSE(info.SequentialMode());
    EXPECT_TRUE(info.SecurityState());
    EXPECT_FALSE(info.SecurityTimeExpired());
    EXPECT_TRUE(info.IdOnlyState());
    EXPECT_EQ(info.SchChangeDate(), "1970.01.01");
    EXPECT_EQ(info.SchChangeTime(), "23:59:59");
    EXPECT_EQ(info.NoStations(), "12");
    EXPECT_EQ(info.NoPatrols(), "3");
    EXPECT_EQ(info.NoWakeUps(), "513");
    EXPECT_EQ(info.StartPointer(), "40");
    EXPECT_EQ(info.EndPointer(), "100");
    EXPECT_EQ(info.Version(), "7.1");
    EXPECT_TRUE(info.IsUsbRfIdWand());
}

TEST_F(WandInfoTest, TimeStampZeroIsTheStartOf1970InAnyZoneAndSeparator)
{
    // The zone is set to New York, yet a stamp of zero still reads 00:00:00, so stamps are not
    // shifted into the local zone. The test sets TZ to UTC before it ends.
    setenv("TZ", "America/New_York", 1);
    tzset();
    ReadStatus(WandStatusFields{});
    EXPECT_EQ(info.CurrentDate(), "1970.01.01");
    EXPECT_EQ(info.CurrentTime(), "00:00:00");
    // The separator is applied when the time is formatted, so changing it alters CurrentTime
    // without reading the status again.
    SetTimeSeparator('.');
    EXPECT_EQ(info.CurrentTime(), "00.00.00");
    setenv("TZ", "UTC", 1);
    tzset();
}

struct FirmwareCase {
    const char* Version;
    const char* TimeAwake;
    const char* Battery;
    const char* MaxButtons;
};

TEST_F(WandInfoTest, StatisticsByFirmwareThreshold)
{
    // Versions at the thresholds count as "or lower" (compared as 32-bit floats).
    const FirmwareCase cases[] = {
        {"1.020", "N/A", "N/A", "N/A"}, {"1.025", "N/A", "N/A", "N/A"}, {"1.03 ", "1", "N/A", "N/A"},
        {"1.035", "1", "N/A", "N/A"},   {"1.036", "1", "Ok", "4000"},   {"3.09 ", "1", "Ok", "4000"},
    };
    // Time awake appears from 1.03 on, and battery and maximum buttons from 1.036 on. Since a
    // version at a threshold counts as lower, 1.035 still shows "N/A" for both.
    for (const FirmwareCase& c : cases) {
        SCOPED_TRACE(c.Version);
        WandStatusFields status;
        status.Version = c.Version;
        ReadStatus(status);
        WandStatisticsFields stats;
        // 256 is the raw value that shows as one unit of time awake.
        stats.Awake = 256;
        ReadStatistics(stats);
        EXPECT_EQ(info.TimeAwake(), c.TimeAwake);
        EXPECT_EQ(info.LargeWakeup(), "0"); // shown without a threshold
        EXPECT_EQ(info.BatteryStatusStr(), c.Battery);
        EXPECT_EQ(info.MaxButtons(), c.MaxButtons);
    }
}

TEST_F(WandInfoTest, StatisticsShorterThan24BytesReadAsNotAvailable)
{
    ReadStatus(WandStatusFields{});
    TzCommError code = -1;
    // 23 bytes in all, one short of the 24-byte form. The read succeeds with code 0 but marks
    // statistics unavailable, and StartPointerPosition falls back to "0".
    EXPECT_TRUE(info.ReadInPenStatistics(ByteListOf(std::string(23, '\x01')), code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(info.StatisticsAvailable());
    EXPECT_EQ(info.TimeAwake(), "N/A");
    EXPECT_EQ(info.LargeWakeup(), "N/A");
    EXPECT_EQ(info.StatsDate(), "N/A");
    EXPECT_EQ(info.StartPointerPosition(), "0");
}

TEST_F(WandInfoTest, StatisticsCountersAndMoment)
{
    ReadStatus(WandStatusFields{});
    WandStatisticsFields stats;
    // Written big-endian, 0x01020304 reads back as 16909060. Moment is little-endian, so
    // 1710511329 shows as 2024.03.15 14:02:09.
    stats.LargeWakeups = 0x01020304;
    stats.ValidRomIds = 70000;
    stats.QwbButtons = 5;
    stats.Moment = 1710511329;
    ReadStatistics(stats);
    EXPECT_EQ(info.LargeWakeup(), "16909060");
    EXPECT_EQ(info.ValidRomIdRead(), "70000");
    EXPECT_EQ(info.QWBBtnsRead(), "5");
    EXPECT_EQ(info.StatsDate(), "2024.03.15");
    EXPECT_EQ(info.StatsTime(), "14:02:09");
}

TEST_F(WandInfoTest, TimeAwakeRoundsHalvesToEven)
{
    struct Case {
        uint32_t Awake;
        uint32_t LargeWakeups;
        const char* Expected;
    };
    // 256 raw units make one, and halves go to the even side: 128 is 0.5 and gives 0, 384 is 1.5
    // and gives 2, 640 is 2.5 and gives 2, and 641 gives 3. Large wakeups add to the total, so
    // 1000 of them alone show as 7.
    const Case cases[] = {{256, 0, "1"}, {128, 0, "0"},  {384, 0, "2"},  {640, 0, "2"},
                          {641, 0, "3"}, {0, 1000, "7"}, {256, 73, "2"}, {0, 0, "0"}};
    ReadStatus(WandStatusFields{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Awake);
        WandStatisticsFields stats;
        stats.Awake = c.Awake;
        stats.LargeWakeups = c.LargeWakeups;
        ReadStatistics(stats);
        EXPECT_EQ(info.TimeAwake(), c.Expected);
    }
}

TEST_F(WandInfoTest, BatteryLowAboveFour)
{
    ReadStatus(WandStatusFields{});
    // Levels up to 4 read "Ok"; anything from 5 up reads "Lo".
    const std::pair<uint8_t, const char*> cases[] = {{0, "Ok"}, {4, "Ok"}, {5, "Lo"}, {255, "Lo"}};
    for (const auto& [level, text] : cases) {
        WandStatisticsFields stats;
        stats.Battery = level;
        ReadStatistics(stats);
        EXPECT_EQ(info.BatteryStatusStr(), text) << int(level);
    }
}

struct CountCase {
    const char* Name;
    bool WithStatus;
    const char* Version;
    uint8_t ModeFlags;
    uint16_t Start;
    uint16_t End;
    bool WithStatistics;
    uint16_t MaxButtons;
    uint8_t PointerBits;
    bool WithPointerBits;
    int32_t Expected;
};

TEST_F(WandInfoTest, NumOfBtns)
{
    // A wrapped range counts to the end of the memory and on from the start: start 100 and end 40
    // with MaxButtons 4000 give 4000-100+40 = 3940, and 40 to 100 gives 60. In ID-only mode the
    // pointer distance 10 to 20 counts 20 entries, and pointer bits 2 add one more. Whenever the
    // count cannot be worked out (no statistics, old firmware, or no pointer bits when the
    // pointers are equal), the result is MaxRecordsPerDownload.
    const CountCase cases[] = {
        {"wrapped", true, "2.040", 0, 100, 40, true, 4000, 0, true, 3940},
        {"not wrapped", true, "2.040", 0, 40, 100, true, 4000, 0, true, 60},
        {"empty", true, "2.040", 0, 77, 77, true, 4000, 0, true, 0},
        {"id-only, both positions", true, "2.040", 0x80, 10, 20, true, 4000, 3, true, 20},
        {"id-only, end position only", true, "2.040", 0x80, 10, 20, true, 4000, 2, true, 21},
        {"id-only, 24-byte statistics", true, "2.040", 0x80, 10, 20, true, 4000, 3, false, 20},
        // Equal pointers: only the position bits tell whether a half record waits.
        {"id-only, equal pointers, bits 0", true, "2.040", 0x80, 10, 10, true, 4000, 0, true, 0},
        {"id-only, equal pointers, end position", true, "2.040", 0x80, 10, 10, true, 4000, 2, true, 1},
        {"id-only, equal pointers, 24-byte statistics", true, "2.040", 0x80, 10, 10, true, 4000, 2, false,
         MaxRecordsPerDownload},
        {"id-only, equal pointers, no statistics", true, "2.040", 0x80, 10, 10, false, 0, 0, true,
         MaxRecordsPerDownload},
        {"id-only, equal pointers, firmware 1.035", true, "1.035", 0x80, 10, 10, true, 4000, 2, true,
         MaxRecordsPerDownload},
        {"firmware 1.03, not wrapped", true, "1.03 ", 0, 40, 100, true, 4000, 0, true, 60},
        {"firmware 1.03, wrapped", true, "1.03 ", 0, 100, 40, true, 4000, 0, true, MaxRecordsPerDownload},
        {"no statistics, not wrapped", true, "2.040", 0, 5, 30, false, 0, 0, true, 25},
        {"no statistics, wrapped", true, "2.040", 0, 30, 5, false, 0, 0, true, MaxRecordsPerDownload},
        {"no valid status", false, "2.040", 0, 0, 0, true, 4000, 0, true, MaxRecordsPerDownload},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Uses a new object for each case so no status or statistics carry over from an earlier
        // case.
        TzWandInfo fresh;
        TzCommError code = -1;
        WandStatusFields status;
        status.Version = c.Version;
        status.ModeFlags = c.ModeFlags;
        status.StartPointer = c.Start;
        status.EndPointer = c.End;
        const std::string statusBytes = status.Bytes();
        // Cutting the status to 30 bytes makes it invalid, which leads to the
        // MaxRecordsPerDownload fallback.
        fresh.ReadInPenStatus(ByteListOf(c.WithStatus ? statusBytes : statusBytes.substr(0, 30)), code);
        if (c.WithStatistics) {
            WandStatisticsFields stats;
            stats.MaxButtons = c.MaxButtons;
            stats.PointerBits = c.PointerBits;
            stats.WithPointerBits = c.WithPointerBits;
            fresh.ReadInPenStatistics(ByteListOf(stats.Bytes()), code);
        }
        EXPECT_EQ(fresh.NumOfBtns(), std::to_string(c.Expected));
    }
}

TEST_F(WandInfoTest, PointerPositionsOnlyForIdOnlyWandsAbove1035)
{
    struct Case {
        const char* Name;
        uint8_t ModeFlags;
        const char* Version;
        bool WithBits;
        const char* Start;
        const char* End;
    };
    // Positions are reported only for an ID-only wand with firmware above 1.035 whose statistics
    // carry the pointer-bits byte; pointer bits 1 then give start "1" and end "0", and every other
    // case gives "0" and "0".
    const Case cases[] = {{"id-only", 0x80, "2.040", true, "1", "0"},
                          {"normal mode", 0x00, "2.040", true, "0", "0"},
                          {"firmware 1.035", 0x80, "1.035", true, "0", "0"},
                          {"24-byte statistics", 0x80, "2.040", false, "0", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WandStatusFields status;
        status.ModeFlags = c.ModeFlags;
        status.Version = c.Version;
        ReadStatus(status);
        WandStatisticsFields stats;
        stats.PointerBits = 1;
        stats.WithPointerBits = c.WithBits;
        ReadStatistics(stats);
        EXPECT_EQ(info.StartPointerPosition(), c.Start);
        EXPECT_EQ(info.EndPointerPosition(), c.End);
    }
}

// ---------------------------------------------------------------- records

std::string IdOnlyRecord(uint32_t stamp1, const std::string& id1, uint32_t stamp2, const std::string& id2,
                         uint8_t flags)
{
    // Two 4-byte stamps, each followed by a 6-byte identifier, plus one flags byte make 21 bytes,
    // the same size as a normal record.
    return testing::LittleEndian(stamp1, 4) + id1 + testing::LittleEndian(stamp2, 4) + id2 + static_cast<char>(flags);
}

TEST_F(WandInfoTest, IdOnlyRecordsExpandByTheirFlags)
{
    struct Case {
        uint8_t Flags;
        std::vector<std::string> Buttons;
    };
    // As these cases show, flags 0 and 3 keep the first entry, 1 keeps the second, and 2 keeps
    // both. A bit value of 4 or 8 turns the first or the second identifier into hex text prefixed
    // with "01"; the six bytes 'A' are 0x41, so "AAAAAA" becomes "01414141414141".
    const Case cases[] = {{0, {"AAAAAA      "}},
                          {1, {"BBBBBB      "}},
                          {2, {"AAAAAA      ", "BBBBBB      "}},
                          {3, {"AAAAAA      "}},
                          {4 | 2, {"01414141414141", "BBBBBB      "}},
                          {8 | 2, {"AAAAAA      ", "01424242424242"}}};
    WandStatusFields status;
    status.ModeFlags = 0x80;
    ReadStatus(status);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Flags));
        TzCommError code = -1;
        const std::string raw = IdOnlyRecord(60, "AAAAAA", 120, "BBBBBB", c.Flags);
        ASSERT_TRUE(info.ReadInWandData(ByteListOf(RecordsBlock({raw})), code));
        const TzWandData& data = info.WandData();
        ASSERT_EQ(data.Count(), static_cast<int32_t>(c.Buttons.size()));
        for (int32_t i = 0; i < data.Count(); ++i) {
            EXPECT_EQ(data.GetButtonText(i), c.Buttons[i]);
            // Each entry expanded from an ID-only record is stored as a full 21-byte record of its
            // own.
            EXPECT_EQ(data.GetRecord(i).size(), 21u);
        }
    }
}

TEST_F(WandInfoTest, IdOnlyRomSerialBecomesAFullRecord)
{
    WandStatusFields status;
    status.ModeFlags = 0x80;
    ReadStatus(status);
    const std::string serial("\x11\x22\x33\x44\x55\x66", 6);
    TzCommError code = -1;
    // Flags 4: the first entry alone, its identifier a ROM serial.
    const std::string raw = IdOnlyRecord(7, serial, 0, std::string(6, '\0'), 4);
    ASSERT_TRUE(info.ReadInWandData(ByteListOf(RecordsBlock({raw})), code));
    ASSERT_EQ(info.WandData().Count(), 1);
    EXPECT_EQ(info.WandData().GetButtonText(0), "01112233445566");
    // The expanded record holds the stamp, byte 0x01, the six serial bytes, five zeros, flags 4
    // and four zeros, 21 bytes in all.
    const std::string expected =
        testing::LittleEndian(7, 4) + "\x01" + serial + std::string(5, '\0') + "\x04" + std::string(4, '\0');
    EXPECT_EQ(info.WandData().GetRecord(0), expected);
    // Stamp 7 is seven seconds after the start of 1970.
    EXPECT_EQ(info.WandData().GetRecordDateTime(0), TzDateTime::FromCivil(1970, 1, 1, 0, 0, 7));
}

TEST_F(WandInfoTest, ReadInWandDataMismatchKeepsTheEarlierRecords)
{
    TzCommError code = -1;
    ASSERT_TRUE(info.ReadInWandData(ByteListOf(RecordsBlock({TextRecord(1, "FIRST-RECORD")})), code));
    std::string shortBlock = RecordsBlock({TextRecord(2, "SECOND------"), TextRecord(3, "THIRD-------")});
    // The count says two records, but one byte is missing from the 42 they need, so the read fails
    // with WandDataLenMismatch.
    shortBlock.pop_back();
    EXPECT_FALSE(info.ReadInWandData(ByteListOf(shortBlock), code));
    EXPECT_EQ(code, WandDataLenMismatch);
    // A single byte cannot hold the 2-byte record count, so this is a mismatch too.
    EXPECT_FALSE(info.ReadInWandData(ByteListOf(std::string(1, '\0')), code));
    EXPECT_EQ(code, WandDataLenMismatch);
    // Failed reads leave the records from the last good read in place.
    ASSERT_EQ(info.WandData().Count(), 1);
    EXPECT_EQ(info.WandData().GetButtonText(0), "FIRST-RECORD");
}

TEST_F(WandInfoTest, ReadInMultiDataFillsStatusStatisticsAndRecords)
{
    WandStatusFields status;
    status.Clock = 1000;
    status.ModeFlags = 0x80; // the records of this reply are ID-only ones
    WandStatisticsFields stats;
    stats.Battery = 5;
    const std::string records = RecordsBlock({IdOnlyRecord(60, "AAAAAA", 120, "BBBBBB", 2)});
    TzCommError code = -1;
    const TzDateTime before = TzDateTime::Now();
    // Flags 7 mark status, statistics and records as present; two zero bytes follow the datasets.
    // Battery 5 reads "Lo", and the single ID-only record with flags 2 expands to two entries.
    ASSERT_TRUE(info.ReadInMultiData(
        ByteListOf(MultiReply(7, status.Bytes() + stats.Bytes() + records + std::string(2, '\0'))), code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(info.StatusAvailable());
    EXPECT_EQ(info.BatteryStatusStr(), "Lo");
    EXPECT_EQ(info.WandData().Count(), 2);
    // ComputerDateTime is taken during the call, so it lies between the two clock readings around
    // it.
    EXPECT_GE(info.ComputerDateTime(), before);
    EXPECT_LE(info.ComputerDateTime(), TzDateTime::Now());
}

TEST_F(WandInfoTest, ReadInMultiDataStopsAtTheFirstError)
{
    const std::string status = WandStatusFields{}.Bytes();
    const std::string stats = WandStatisticsFields{}.Bytes();
    const std::string records = RecordsBlock({TextRecord(1, "CHECKPOINT01")});
    struct Case {
        const char* Name;
        std::string Reply;
        TzCommError Code;
        bool StatusStored;
        bool StatisticsStored;
    };
    // Each case stops at the first dataset that does not fit, keeping the datasets decoded before
    // it: statistics that run past the end leave the status stored. A reply with no datasets
    // flagged succeeds with code 0.
    const Case cases[] = {
        {"shorter than 5 bytes", std::string("\x01\x01\x0B\x00", 4), MultiReturnedDataLenError0, false, false},
        {"status longer than the reply", MultiReply(7, status.substr(0, 40)), MultiReturnedDataLenError3, false, false},
        {"status flagged, no byte left", MultiReply(1, ""), MultiReturnedDataLenError3, false, false},
        {"statistics longer than the reply", MultiReply(7, status + stats.substr(0, 10)), MultiReturnedDataLenError4,
         true, false},
        {"records longer than the reply", MultiReply(7, status + stats + records.substr(0, 20)),
         MultiReturnedDataLenError4, true, true},
        {"record count byte missing", MultiReply(4, "\x01"), MultiReturnedDataLenError4, false, false},
        {"no datasets flagged", MultiReply(0, ""), 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TzWandInfo fresh;
        TzCommError code = -1;
        // The call returns true exactly when code ends up 0.
        EXPECT_EQ(fresh.ReadInMultiData(ByteListOf(c.Reply), code), c.Code == 0);
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(fresh.PenStatus().Count() > 0, c.StatusStored);
        EXPECT_EQ(fresh.Statistics().Count() > 0, c.StatisticsStored);
        EXPECT_EQ(fresh.WandData().Count(), 0);
    }
}

TEST_F(WandInfoTest, ReadInMultiDataStopsWhenAborted)
{
    TzUserAbort abort;
    abort.SetAborted(true);
    info.SetUserAbort(&abort);
    TzCommError code = -1;
    // Flags 5 mark only status and records. With the abort set, the call fails with
    // UserAbortError; after Clear the same reply decodes.
    const std::string reply = MultiReply(5, WandStatusFields{}.Bytes() + RecordsBlock({}));
    EXPECT_FALSE(info.ReadInMultiData(ByteListOf(reply), code));
    EXPECT_EQ(code, UserAbortError);
    abort.Clear();
    EXPECT_TRUE(info.ReadInMultiData(ByteListOf(reply), code));
}

TEST_F(WandInfoTest, ClearKeepsTheRecordsButForgetsStatusAndClockCheck)
{
    ReadStatus(WandStatusFields{});
    ReadStatistics(WandStatisticsFields{});
    TzCommError code = -1;
    ASSERT_TRUE(info.ReadInWandData(ByteListOf(RecordsBlock({TextRecord(1, "CHECKPOINT01")})), code));
    // Sets the clock-check values so Clear can be shown to reset them to 0, while the record list
    // survives it.
    info.SetWandComputerTimeDiffStatus(3);
    info.SetWandComputerTimeDiffTolerance(5);
    info.Clear();
    EXPECT_FALSE(info.StatusAvailable());
    EXPECT_FALSE(info.StatisticsAvailable());
    EXPECT_EQ(info.WandComputerTimeDiffStatus(), 0);
    EXPECT_EQ(info.WandComputerTimeDiffTolerance(), 0);
    EXPECT_EQ(info.WandComputerTimeDiff(), TzDateTime::NoDate());
    EXPECT_EQ(info.WandData().Count(), 1);
}

TEST_F(WandInfoTest, RecordsAsLines)
{
    TzCommError code = -1;
    // The flags byte of this record is 4, so its text is the first seven bytes in hex; stamp 86400
    // is one day after the start of 1970.
    std::string romRecord = testing::LittleEndian(86400, 4) + std::string("\x01\xAB\xCD\x00\x00\x00\x01", 7) +
                            std::string(5, 'x') + "\x04" + std::string(4, '\0');
    ASSERT_TRUE(info.ReadInWandData(ByteListOf(RecordsBlock({TextRecord(0, "CHECKPOINT01"), romRecord})), code));
    std::vector<std::string> lines = {"old line"};
    // PutDatainTStrings replaces the list, dropping "old line", and returns the number of lines
    // written. AppendBtnInTStrings adds to the end, and PutRawDatainTStrings replaces the list
    // with the raw 21-byte records.
    EXPECT_EQ(info.PutDatainTStrings(lines), 2);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"1970.01.01 00:00:00 CHECKPOINT01", "1970.01.02 00:00:00 01ABCD00000001"}));
    EXPECT_EQ(info.AppendBtnInTStrings(lines), 2);
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(info.PutRawDatainTStrings(lines), 2);
    EXPECT_EQ(lines[1], romRecord);
}

TEST(WandData, AddAndGetErrors)
{
    TzWandData data;
    try {
        // Any length other than 21 throws.
        data.Add(std::string(20, 'x'));
        FAIL() << "a 20-character record was accepted";
    } catch (const EzWandDataError& e) {
        EXPECT_STREQ(e.what(), "Attempt to add Wand data record with length <> 21");
    }
    data.Add(std::string(21, 'x'));
    // With one record stored, indexes -1 and 1 are the nearest values on each side of the valid
    // range 0 to 0.
    for (const int32_t index : {-1, 1}) {
        try {
            data.GetRecord(index);
            FAIL() << "index " << index << " was accepted";
        } catch (const EzWandDataError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Attempt to get Wand data record with out of bounds index :" + std::to_string(index));
        }
    }
    EXPECT_THROW(data.GetButtonText(3), EzWandDataError);
}

TEST(WandData, ButtonTextByFlagBit4)
{
    struct Case {
        uint8_t Flags;
        const char* Expected;
    };
    // When the bit with value 4 is set in the flags byte (flags 4 and 5), the first seven
    // identifier bytes become hex digits. Otherwise the twelve identifier bytes are returned as
    // they stand.
    const Case cases[] = {{4, "01020304050607"},
                          {5, "01020304050607"},
                          {0, "\x01\x02\x03\x04\x05\x06\x07"
                              "ABCDE"},
                          {3, "\x01\x02\x03\x04\x05\x06\x07"
                              "ABCDE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Flags));
        TzWandData data;
        // A zero stamp, the 12-byte identifier, the flags byte and four more bytes make the 21
        // bytes Add requires.
        data.Add(std::string(4, '\0') +
                 "\x01\x02\x03\x04\x05\x06\x07"
                 "ABCDE" +
                 static_cast<char>(c.Flags) + "wxyz");
        EXPECT_EQ(data.GetButtonText(0), c.Expected);
    }
}

} // namespace
} // namespace krt
