// Downloader status: lengths, the extended length form, device types, the
// flag byte, modem strings and the mobile collector's counters.

#include <gtest/gtest.h>

#include "device/Sdevinfo.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

using testing::ByteListOf;

// Type, ids, version and whatever follows, behind a length byte that counts
// them (or the given one); beyond 254 bytes in the extended length form.
std::string DeviceStatus(uint8_t type, const std::string& version, const std::string& tail = "", int lengthByte = -1)
{
    // The body is the type byte, a 6-character hardware id, an 8-character software id, the
    // version and the tail. With a 5-character version and no tail that is 20 bytes, so the reply
    // is 21 bytes with length byte 20.
    std::string body(1, static_cast<char>(type));
    body += "HW0001SW000042" + version + tail;
    // The extended form is used only when no length byte is forced. Its second byte counts itself
    // on top of 255: a 258-byte body gives 258 + 1 - 255 = 4.
    if (lengthByte < 0 && body.size() >= 255) {
        return std::string(1, '\xFF') + static_cast<char>(body.size() + 1 - 255) + body;
    }
    // A forced length byte can disagree with the real body, which lets a case provoke the
    // length-mismatch error.
    const int length = lengthByte >= 0 ? lengthByte : static_cast<int>(body.size());
    return std::string(1, static_cast<char>(length)) + body;
}

// One expected outcome of ReadInSDevStatus: return value, error code, whether a status is kept,
// device type and DataLen text.
struct ReadCase {
    const char* Name;
    std::string Reply;
    bool Ok;
    TzCommError Code;
    bool Available;
    QwbSdevTypes Type;
    std::string DataLen;
};

TEST(SDevInfo, ReadInSDevStatusLengthsAndTypes)
{
    // A 255-length reply: 255, 3 (258 bytes declared), the type at index 2.
    std::string extended = std::string("\xFF\x03", 2) + DeviceStatus(2, "2.040").substr(1);
    // Padding after the 20-byte body makes 258 bytes follow the first length byte, and 255 + 3 =
    // 258, so this variant counts the second byte.
    extended.resize(259, '\0'); // 258 bytes after the first length byte
    std::string extendedWithoutSecondByte = extended;
    // One more byte makes 258 bytes follow both length bytes. The case table expects the same
    // DataLen of "258" for both forms.
    extendedWithoutSecondByte.push_back('\0'); // 258 bytes after both length bytes

    // A 21-byte reply is the shortest accepted. A length mismatch fails, yet it still keeps the
    // status with type modem and DataLen "40". An unknown type byte 9 is accepted as sdtUnknown.
    const ReadCase cases[] = {
        {"twenty bytes", DeviceStatus(2, "2.040").substr(0, 20), false, DevStatusTooShort, false, sdtUnknown, ""},
        {"twenty one bytes, length 20", DeviceStatus(2, "2.040"), true, 0, true, sdtFastSerial, "20"},
        {"extended form counting its second byte", extended, true, 0, true, sdtFastSerial, "258"},
        {"extended form not counting it", extendedWithoutSecondByte, true, 0, true, sdtFastSerial, "258"},
        {"length byte disagrees", DeviceStatus(3, "2.040", "xyz", 40), false, DevStatusLenMismatch, true, sdtModem,
         "40"},
        {"type byte 9", DeviceStatus(9, "2.040"), true, 0, true, sdtUnknown, "20"},
        {"usb wand", DeviceStatus(5, "1.120"), true, 0, true, sdtUsbWand, "20"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TzSDevInfo info;
        // The code starts at -1, so a passing case proves that success writes 0 into it.
        TzCommError code = -1;
        EXPECT_EQ(info.ReadInSDevStatus(ByteListOf(c.Reply), code), c.Ok);
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(info.StatusAvailable(), c.Available);
        EXPECT_EQ(info.DeviceType(), c.Type);
        EXPECT_EQ(info.DataLen(), c.DataLen);
    }
}

TEST(SDevInfo, ExtendedFormShiftsEveryField)
{
    std::string reply = std::string("\xFF\x03", 2) + DeviceStatus(4, "2.040").substr(1);
    // After the 20-byte body come the mobile flag byte and a two-byte little-endian wand count,
    // all read one position later because of the second length byte.
    reply += std::string(1, '\x07') + testing::LittleEndian(513, 2); // full flag, 513 wands
    reply.resize(259, '\0');
    TzSDevInfo info;
    TzCommError code = -1;
    ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(reply), code));
    EXPECT_EQ(info.DeviceTypeStr(), "Mobile Serial Data Collector");
    EXPECT_EQ(info.HardWareId(), "HW0001");
    EXPECT_EQ(info.SoftwareID(), "SW000042");
    EXPECT_EQ(info.Version(), "2.040");
    // The flag value 7 reads as full here, just as 2 does in the flag-byte test.
    EXPECT_TRUE(info.MobileSerialDataCollectorFull());
    EXPECT_EQ(info.WandsDownloaded(), "513");
}

TEST(SDevInfo, TooShortReplyLeavesEveryGetterEmpty)
{
    TzSDevInfo info;
    TzCommError code = 0;
    // Twenty bytes of type 2 are one short of the minimum, so nothing is kept: the type text falls
    // back to "Unknown" and the string getters are empty.
    EXPECT_FALSE(info.ReadInSDevStatus(ByteListOf(std::string(20, '\x02')), code));
    EXPECT_EQ(info.DeviceTypeStr(), "Unknown");
    EXPECT_EQ(info.Version(), "");
    EXPECT_EQ(info.HardWareId(), "");
    EXPECT_FALSE(info.EndSessionHasOccured());
    EXPECT_EQ(info.ModemDialStr(), "");
}

TEST(SDevInfo, FlagByteMeansEndSessionOrFullByType)
{
    struct Case {
        const char* Name;
        std::string Reply;
        bool EndSession;
        bool MobileFull;
    };
    // Byte 21, right after the version, is the flag byte. Value 2 ends a session only for fast
    // serial and modem downloaders. For a USB wand it means nothing, and for a mobile collector it
    // means full.
    const Case cases[] = {
        {"fast serial, 2", DeviceStatus(2, "2.040", "\x02"), true, false},
        {"modem, 2", DeviceStatus(3, "2.040", "\x02"), true, false},
        {"fast serial, 1", DeviceStatus(2, "2.040", "\x01"), false, false},
        {"fast serial without byte 21", DeviceStatus(2, "2.040"), false, false},
        {"modem without byte 21", DeviceStatus(3, "2.040"), false, false},
        // For a Modem downloader byte 21 is the length of its dial string when
        // the string fits in the reply: "AT" is not an end of session.
        {"modem, dial string of two characters",
         DeviceStatus(3, "2.040",
                      "\x02"
                      "AT\x03"
                      "ATZ"),
         false, false},
        {"modem, dial string AT alone",
         DeviceStatus(3, "2.040",
                      "\x02"
                      "AT"),
         false, false},
        {"modem, 2 and one byte after it",
         DeviceStatus(3, "2.040",
                      "\x02"
                      "A"),
         true, false},
        {"modem in the extended form, dial string AT",
         DeviceStatus(3, "2.040",
                      "\x02"
                      "AT" +
                          std::string(240, ' ')),
         false, false},
        {"fast serial, 2 with bytes after it",
         DeviceStatus(2, "2.040",
                      "\x02"
                      "AT"),
         true, false},
        {"usb wand, 2", DeviceStatus(5, "2.040", "\x02"), false, false},
        {"mobile, 2", DeviceStatus(4, "2.040", std::string("\x02", 1) + std::string(8, '\0')), false, true},
        {"mobile, 0", DeviceStatus(4, "2.040", std::string(9, '\0')), false, false},
    };
    // Each reply is accepted; only the meaning of the flag byte differs between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TzSDevInfo info;
        TzCommError code = -1;
        ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(c.Reply), code));
        EXPECT_EQ(info.EndSessionHasOccured(), c.EndSession);
        EXPECT_EQ(info.MobileSerialDataCollectorFull(), c.MobileFull);
    }
}

TEST(SDevInfo, ModemStrings)
{
    // The tail holds length-prefixed entries, dial string first and init string second. Only types
    // 1 and 3 report them; blanks and control characters at either end are trimmed.
    struct Case {
        const char* Name;
        uint8_t Type;
        std::string Tail;
        std::string Dial;
        std::string Init;
    };
    // 300 characters is more than one length byte can count, so that entry needs the extended
    // form.
    std::string longDial(300, 'D');
    // Entry lengths worked through the cases: an entry longer than what remains empties both
    // strings. A zero-length dial entry still lets the init entry be read. The prefix 0xFF 0x2D
    // gives 255 + 45 = 300.
    const Case cases[] = {
        {"dial and init, CR trimmed", 3,
         "\x03"
         "ATD\x04"
         "ATZ\r",
         "ATD", "ATZ"},
        {"two-character dial string", 3,
         "\x02"
         "AT\x03"
         "ATZ",
         "AT", "ATZ"},
        {"modem printer", 1,
         "\x03"
         "ATD\x04"
         "ATZ\r",
         "ATD", "ATZ"},
        {"blanks and controls trimmed", 3, "\x06  ATD\x01\x03 X\x01", "ATD", "X"},
        {"fast serial has none", 2,
         "\x03"
         "ATD\x04"
         "ATZ\r",
         "", ""},
        {"second entry missing", 3,
         "\x03"
         "ATD",
         "ATD", ""},
        {"entry longer than the reply", 3,
         "\x09"
         "ATD",
         "", ""},
        {"zero-length entry", 3,
         std::string("\x00\x03"
                     "ATZ",
                     5),
         "", "ATZ"},
        {"extended entry length", 3, "\xFF\x2D" + longDial + "\x01Z", longDial, "Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TzSDevInfo info;
        TzCommError code = -1;
        // On failure the streamed code shows which check refused the reply.
        ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(DeviceStatus(c.Type, "2.040", c.Tail)), code)) << code;
        EXPECT_EQ(info.ModemDialStr(), c.Dial);
        EXPECT_EQ(info.ModemInitStr(), c.Init);
    }
}

TEST(SDevInfo, VersionTextAndNumber)
{
    struct Case {
        std::string Version;
        float Number;
    };
    // VersionNumber parses the version as a plain decimal with outer blanks ignored. All blanks,
    // letters, a second dot or an exponent give 0.
    const Case cases[] = {{"1.12 ", 1.12f}, {"2.040", 2.04f}, {"abcde", 0.0f}, {"1.2.3", 0.0f},
                          {" 1.5 ", 1.5f},  {"     ", 0.0f},  {"1e3  ", 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Version);
        TzSDevInfo info;
        TzCommError code = -1;
        ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(DeviceStatus(2, c.Version)), code));
        EXPECT_EQ(info.Version(), c.Version); // exactly as stored, blanks kept
        EXPECT_EQ(info.VersionNumber(), c.Number);
    }
}

TEST(SDevInfo, MobileCollectorCounters)
{
    // Layout of the mobile tail: flag 0, wand count 258, start bank 3, start location 1000, end
    // bank 9, end location 65535. Each number is two little-endian bytes except the one-byte
    // banks. 65535 shows the locations are read unsigned.
    const std::string tail = std::string(1, '\0') + testing::LittleEndian(258, 2) + "\x03" +
                             testing::LittleEndian(1000, 2) + "\x09" + testing::LittleEndian(65535, 2);
    TzSDevInfo info;
    TzCommError code = -1;
    ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(DeviceStatus(4, "2.040", tail)), code));
    EXPECT_EQ(info.WandsDownloaded(), "258");
    EXPECT_EQ(info.WandsDownloadedStartBank(), "3");
    EXPECT_EQ(info.WandsDownloadedStartLocation(), "1000");
    EXPECT_EQ(info.WandsDownloadedEndBank(), "9");
    EXPECT_EQ(info.WandsDownloadedEndLocation(), "65535");

    // The same bytes on a fast serial downloader give empty counters; only type 4 reports them.
    TzSDevInfo fastSerial;
    ASSERT_TRUE(fastSerial.ReadInSDevStatus(ByteListOf(DeviceStatus(2, "2.040", tail)), code));
    EXPECT_EQ(fastSerial.WandsDownloaded(), "");
    EXPECT_EQ(fastSerial.WandsDownloadedEndLocation(), "");
}

TEST(SDevInfo, ClearForgetsTheStatus)
{
    TzSDevInfo info;
    TzCommError code = -1;
    // The flag byte 2 sets the end-of-session state first, so the check after Clear proves that
    // Clear resets it as well.
    ASSERT_TRUE(info.ReadInSDevStatus(ByteListOf(DeviceStatus(2, "2.040", "\x02")), code));
    info.Clear();
    EXPECT_FALSE(info.StatusAvailable());
    EXPECT_EQ(info.VersionNumber(), 0.0f);
    EXPECT_EQ(info.DeviceType(), sdtUnknown);
    EXPECT_FALSE(info.EndSessionHasOccured());
}

} // namespace
} // namespace krt
