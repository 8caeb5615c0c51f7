// Link error codes: the text of every range, and the exception family.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "link/Dtuconst.h"

namespace krt {
namespace {

// The expected text for any code outside every described range, or inside a range but without its
// own entry.
const std::string NoDetail = "No detail message for this error.";

TEST(CommErrorText, OneRowPerRange)
{
    struct Row {
        uint16_t code;
        std::string text;
    };
    // Each row sits at or next to a range edge. 48 alone is a device reply error, while 47 and 49
    // are not. 1000 to 1055 have detail texts, and 1056 to 1999 keep only the prefix. 3000 to 3098
    // carry the TMex prefix. 3100 to 3149 are symbol errors, and codes without a text name their
    // number. Codes from 4000 up carry errno text, except 4000 itself and an unknown errno.
    // Trailing spaces are part of the expected strings.
    const Row rows[] = {
        {0, NoDetail},
        {48, "Device Reply Error.\rFunction Not available for this Device"},
        {47, NoDetail},
        {49, NoDetail},
        {101, NoDetail},
        {999, NoDetail},
        {1000, "Communication Error.\rSendPacketTimeOut          "},
        {1014, "Communication Error.\rsmart device request resend of last command "},
        {1040, "Communication Error.\rCeFirstCharRecvPacketTimeOut "},
        {1055, "Communication Error.\rSmart Device OPeration Unsupported Due To firmaware Version Number"},
        {1056, "Communication Error.\r"},
        {1999, "Communication Error.\r"},
        {2000, "Aborted by User."},
        {2001, NoDetail},
        {3000, "TMex Communication Error.\r"},
        {3001, "TMex Communication Error.\rTmex Session not valid"},
        {3018, "TMex Communication Error.\rTmex MicroLan not initialized with TMSetup"},
        {3029, "TMex Communication Error.\rTmex session not valid"},
        {3034, "TMex Communication Error.\rTmex Touch Reset function not supported"},
        {3035, "TMex Communication Error.\r"},
        {3098, "TMex Communication Error.\r"},
        {3099, NoDetail},
        {3100, "Unknown Symbol Error Code : 3100"},
        {3101, "General Error"},
        {3104, "Unknown Symbol Error Code : 3104"},
        {3128, "Invalid Date Time Returned"},
        {3149, "Unknown Symbol Error Code : 3149"},
        {3150, NoDetail},
        {4000, NoDetail},
        {4000 + EACCES, std::strerror(EACCES)},
        {4000 + EINVAL, std::strerror(EINVAL)},
        {4000 + 9999, NoDetail}, // no such errno
        {0xFFFF, NoDetail},      // -1 as stored in a signed code
    };
    for (const Row& row : rows)
        EXPECT_EQ(CommErrorText(row.code), row.text) << "code " << row.code;
}

TEST(CommErrorText, OsErrorsTravelAs4000PlusErrno)
{
    // OsErrorCode adds 4000 to the errno. The result goes back into CommErrorText as a 16-bit
    // code.
    EXPECT_EQ(OsErrorCode(EINVAL), 4022);
    EXPECT_EQ(CommErrorText(static_cast<uint16_t>(OsErrorCode(EACCES))), "Permission denied");
    std::string text = "old";
    // The overload with an out parameter replaces whatever the string held before.
    CommErrorText(2000, text);
    EXPECT_EQ(text, "Aborted by User.");
}

TEST(DtuExceptions, PrefixesAndFamily)
{
    // The utility, USB and TAPI errors wrap the message in a prefix naming their unit, followed by
    // a carriage return. Packet and protocol errors keep the text exactly as given.
    EXPECT_STREQ(EzDTUUtility("bad").what(), "(DTUMisc) Error  :\rbad");
    EXPECT_STREQ(EzDTUIOUsbTmsComError("bad").what(), "(EzDTUIOUsbTmsComError) Error  :\rbad");
    EXPECT_STREQ(EzDtuTapiDeviceError("bad").what(), "(DtuTapiDevice) Error  :\rbad");
    EXPECT_STREQ(EzPacketError("plain").what(), "plain");
    EXPECT_STREQ(EzSSProtocolError("plain").what(), "plain");

    static_assert(std::is_base_of_v<EzDTUBaseException, EzPacketError>);
    static_assert(std::is_base_of_v<EzDTUBaseException, EzDTUTraceError>);
    static_assert(std::is_base_of_v<EzDTUBaseException, EzDTUIODeviceError>);
    static_assert(std::is_base_of_v<EzDTUBaseException, EzWandDataError>);
    // Byte list errors derive from std::exception but not from the DTU base, so a handler for
    // EzDTUBaseException does not catch them.
    static_assert(!std::is_base_of_v<EzDTUBaseException, EzByteListError>);
    static_assert(std::is_base_of_v<std::exception, EzByteListError>);
}

} // namespace
} // namespace krt
