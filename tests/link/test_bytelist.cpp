// TzByteList and the CRC-16 of every frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/HexBytes.h"
#include "link/Zcrcrtns.h"
#include "link/Ztlists.h"

namespace krt {
namespace {

using testing::HexBytes;

// Builds the list by repeated Add, so its capacity follows the growth steps pinned in the first
// test; a five-byte list has capacity 8.
TzByteList ListOf(const std::vector<uint8_t>& bytes)
{
    TzByteList list;
    for (uint8_t b : bytes)
        list.Add(b);
    return list;
}

// Copies the bytes out so that whole lists can be compared with EXPECT_EQ.
std::vector<uint8_t> BytesOf(const TzByteList& list)
{
    return {list.Bytes().begin(), list.Bytes().end()};
}

// Returns the text of the EzByteListError that the action raises, or a marker when nothing is
// raised. Any other exception propagates and fails the test.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EzByteListError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(ByteList, CapacityGrowsBy4Then8Then16)
{
    struct Row {
        int adds;
        int capacity;
    };
    // Each row gives a number of Add calls on a fresh list and the capacity expected after them.
    // Capacity steps to 4, 8 and 16, then grows 16 at a time up to 64. The last row expects a
    // capacity equal to its count of 65536.
    const Row rows[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}, {33, 48}, {49, 64}, {65536, 65536}};
    for (const Row& row : rows) {
        TzByteList list;
        for (int i = 0; i < row.adds; ++i)
            ASSERT_EQ(list.Add(static_cast<uint8_t>(i)), i);
        EXPECT_EQ(list.Count(), row.adds);
        EXPECT_EQ(list.Capacity(), row.capacity) << row.adds << " adds";
    }
}

TEST(ByteList, ClearReleasesCountAndCapacity)
{
    TzByteList list = ListOf({1, 2, 3, 4, 5});
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    // Clear dropped the storage as well, so growth starts again at 4.
    list.Add(9);
    EXPECT_EQ(list.Capacity(), 4);
}

TEST(ByteList, SetCountZeroesEveryByteThatJoinsTheList)
{
    TzByteList list;
    // Growing past the capacity through SetCount allocates exactly the count asked for: 5 here,
    // not a growth step of 4 or 8.
    list.SetCount(5);
    EXPECT_EQ(BytesOf(list), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(list.Capacity(), 5);

    // Bytes dropped by shrinking must not come back when the list grows again.
    TzByteList used = ListOf({7, 8, 9});
    // Shrinking to 1 keeps the capacity of 4. Growing back to 3 must give zeros at indexes 1 and
    // 2, which held 8 and 9 before the shrink.
    used.SetCount(1);
    EXPECT_EQ(used.Capacity(), 4);
    used.SetCount(3);
    EXPECT_EQ(BytesOf(used), (std::vector<uint8_t>{7, 0, 0}));
}

TEST(ByteList, EditingOperations)
{
    TzByteList list = ListOf({10, 20, 30, 40});
    list.Insert(4, 50); // Insert at Count appends
    list.Insert(0, 5);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{5, 10, 20, 30, 40, 50}));
    // Delete(1) removes the 10. The sixth byte, added by Insert, had grown the capacity from 4 to
    // 8, and Delete leaves it at 8.
    list.Delete(1);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{5, 20, 30, 40, 50}));
    EXPECT_EQ(list.Capacity(), 8) << "Delete keeps the capacity";
    list.Exchange(0, 4);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{50, 20, 30, 40, 5}));
    // Move takes the byte at the first index out and puts it back at the second. Here 50 goes from
    // index 0 to index 3, and 20, 30 and 40 shift down.
    list.Move(0, 3);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{20, 30, 40, 50, 5}));
    list.Move(4, 0);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{5, 20, 30, 40, 50}));
    list.Move(99, 99); // equal indexes: nothing, not even a range test
    list.Put(2, 33);
    EXPECT_EQ(list.Get(2), 33);
    EXPECT_EQ(list.First(), 5);
    EXPECT_EQ(list.Last(), 50);
    EXPECT_EQ(list.IndexOf(40), 3);
    EXPECT_EQ(list.IndexOf(41), -1);
    // Remove returns the index the byte held. When the byte is absent it returns -1 and leaves the
    // list as it was.
    EXPECT_EQ(list.Remove(20), 1);
    EXPECT_EQ(list.Remove(20), -1);
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{5, 33, 40, 50}));
}

TEST(ByteList, AddStrKeepsTheLow8BitsOfEachCharacter)
{
    TzByteList list;
    list.AddStr(std::u16string(u"A\u0141\u00FF")); // U+0141 has low byte 0x41
    list.AddStr(std::string("\x01z", 2));
    // 0xFF passes through unchanged, and the embedded 0x01 of the 8-bit string is added like any
    // other byte.
    EXPECT_EQ(BytesOf(list), (std::vector<uint8_t>{0x41, 0x41, 0xFF, 0x01, 'z'}));
}

TEST(ByteList, CopyByteListReplacesTheContentAndSurvivesSelfCopy)
{
    TzByteList target = ListOf({1, 2, 3, 4, 5, 6});
    target.CopyByteList(ListOf({9, 8}));
    EXPECT_EQ(BytesOf(target), (std::vector<uint8_t>{9, 8}));
    // A capacity of 4 after copying two bytes into a list of capacity 8 shows that the target's
    // capacity is reset and then grown for the copied bytes.
    EXPECT_EQ(target.Capacity(), 4);
    target.CopyByteList(target);
    EXPECT_EQ(BytesOf(target), (std::vector<uint8_t>{9, 8}));
}

TEST(ByteList, RangeErrorsNameTheRoutineAndLeaveTheListUnchanged)
{
    struct Row {
        const char* what;
        std::function<void(TzByteList&)> action;
        std::string message;
    };
    // Every index error starts with this prefix. The message then gives the bad index, the Count
    // and the routine, separated by carriage returns.
    const std::string oob = "Error :TzByteList: Index out of bounds\r Index :";
    // Several rows name a routine other than the one called. Insert reports from Index. Move with
    // a bad current index, and First or Last on an empty list, report from Get. Last on an empty
    // list asks for index -1, Count minus one. Both SetCount rows show 134217727, one below the
    // refused 0x8000000, in the Count field rather than the list's 3.
    const Row rows[] = {
        {"Get(-1)", [](TzByteList& l) { l.Get(-1); }, oob + "-1 Count :3\rin rtn: Get"},
        {"Get(Count)", [](TzByteList& l) { l.Get(3); }, oob + "3 Count :3\rin rtn: Get"},
        {"Put", [](TzByteList& l) { l.Put(3, 0); }, oob + "3 Count :3\rin rtn: Put"},
        {"Delete(Count)", [](TzByteList& l) { l.Delete(3); }, oob + "3 Count :3\rin rtn: Delete"},
        {"Insert(Count+1)", [](TzByteList& l) { l.Insert(4, 0); }, oob + "4 Count :3\rin rtn: Index"},
        {"Insert(-1)", [](TzByteList& l) { l.Insert(-1, 0); }, oob + "-1 Count :3\rin rtn: Index"},
        {"Move new index", [](TzByteList& l) { l.Move(0, 3); }, oob + "3 Count :3\rin rtn: Move"},
        {"Move current index", [](TzByteList& l) { l.Move(5, 1); }, oob + "5 Count :3\rin rtn: Get"},
        {"SetCount(-1)", [](TzByteList& l) { l.SetCount(-1); }, oob + "-1 Count :134217727\rin rtn: SetCount"},
        {"SetCount(max+1)", [](TzByteList& l) { l.SetCount(0x8000000); },
         oob + "134217728 Count :134217727\rin rtn: SetCount"},
        {"First of empty",
         [](TzByteList& l) {
             l.Clear();
             l.First();
         },
         oob + "0 Count :0\rin rtn: Get"},
        {"Last of empty",
         [](TzByteList& l) {
             l.Clear();
             l.Last();
         },
         oob + "-1 Count :0\rin rtn: Get"},
        {"Exchange", [](TzByteList& l) { l.Exchange(1, 3); }, "Error :Index: 1 or 3 Count: 3\rin rtn: Exchange"},
    };
    for (const Row& row : rows) {
        TzByteList list = ListOf({1, 2, 3});
        TzByteList before = list;
        EXPECT_EQ(MessageOf([&] { row.action(list); }), row.message) << row.what;
        // Rows that clear the list first leave nothing to compare, so only non-empty lists are
        // checked for unchanged bytes and capacity.
        if (list.Count() > 0) {
            EXPECT_EQ(BytesOf(list), BytesOf(before)) << row.what;
            EXPECT_EQ(list.Capacity(), before.Capacity()) << row.what;
        }
    }
}

// ------------------------------------------------------------------ CRC-16

TEST(Crc16, TableStartsWithTheReflectedPolynomialEntries)
{
    // Spot checks of the lookup table's first four entries and its last one.
    EXPECT_EQ(Crc16Table[0], 0x0000);
    EXPECT_EQ(Crc16Table[1], 0xC0C1);
    EXPECT_EQ(Crc16Table[2], 0xC181);
    EXPECT_EQ(Crc16Table[3], 0x0140);
    EXPECT_EQ(Crc16Table[255], 0x4040);
}

TEST(Crc16, KnownAnswers)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t frameCrc; // the value sent after the bytes
    };
    const std::string check = "123456789";
    // The CRC is sent low byte first, so 0x6EF6 goes on the wire as F6 6E.
    const Row rows[] = {
        {"published check value of CRC-16/MAXIM-DOW", {check.begin(), check.end()}, 0x44C2},
        {"ACK for sequence 1, device command 3", HexBytes("04 00 7F 01 00 03"), 0x6EF6},
        {"wand-command dataset of the worked example", HexBytes("09 51 57 42 B3 37 FF 00 00 00"), 0x4E27},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FrameCrc16(row.bytes), row.frameCrc) << row.what;
        std::vector<uint8_t> frame = row.bytes;
        frame.push_back(static_cast<uint8_t>(row.frameCrc & 0xFF));
        frame.push_back(static_cast<uint8_t>(row.frameCrc >> 8));
        // Folding a frame together with its own CRC must end at the fixed residue, B001 for every
        // row.
        EXPECT_EQ(UpdateCrc16(frame), Crc16GoodFrameResidue) << row.what << ": whole frame folds to B001";
    }
}

TEST(Crc16, ByteByByteFoldMatchesTheSpanFold)
{
    const std::vector<uint8_t> bytes = HexBytes("04 00 7F 01 00 03 F6 6E");
    // The running value starts at 0. The per-byte overload must reach the same 0xB001 as the span
    // overload over the ACK frame with its CRC F6 6E.
    uint16_t crc = 0;
    for (uint8_t b : bytes)
        crc = UpdateCrc16(b, crc);
    EXPECT_EQ(crc, 0xB001);
    EXPECT_EQ(UpdateCrc16(bytes), 0xB001);
}

} // namespace
} // namespace krt
