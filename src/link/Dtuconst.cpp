/*
 * Turns numeric communication error codes into translated, human-readable texts and builds the
 * prefixed messages of three exception types. CodeText picks a source by code range: 1000..1999
 * index a link-error table, 3000..3098 index a 1-Wire adapter table, 3100..3149 are searched by
 * exact code, and codes above OsErrorBase carry an errno whose system text is used. CommErrorText
 * wraps that and, when the result is blank, falls back to the bare number. Each exception
 * constructor joins a translated tag and the caller's message with a carriage return.
 */
#include "link/Dtuconst.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "support/Language.h"

namespace krt {

namespace {

constexpr char CR = '\r';

// Texts of codes 1000..1055, in code order (trailing blanks are part of them).
constexpr std::array<std::string_view, 56> LinkErrorTexts = {
    "SendPacketTimeOut          ",
    "RecvPacketTimeOut          ",
    "RecvPacketCRCError         ",
    "RecvPacketLenError         ",
    "CommBufferOverrun          ",
    "UARTreceiverOverrun        ",
    "UARTreceiverParityError    ",
    "UARTreceiverFramingError   ",
    "TransmitTimeoutCTSWait     ",
    "TransmitTimeoutDSRWait     ",
    "TransmitTimeoutRLSDWait    ",
    "TransmitQueueFull          ",
    "UnknownLineError           ",
    "SmartSerialDisconnected    ",
    "smart device request resend of last command ",
    "Returned DATA parameters is not of the expected format",
    "Returned ACK parameters is not of the expected format",
    "Invalid Packet length returned in Ack/Nak Response ",
    "Invalid Packet length returned in Ack/Nak Response ",
    "Returned Data Length is invalid ",
    "Returned Data Length is not equal to the actual len",
    "unExpected Returned Data Length error 1",
    "unExpected Returned Data Length error 2",
    "Returned Data Length is not equal to the actual len",
    "unknown Returned Data Type",
    "unExpected Multi Returned Data Length error 1",
    "unExpected Multi Returned Data Length error 2",
    "unExpected Multi Returned Data Length error 2",
    "unExpected Multi Returned Data Length error 2",
    "unExpected Multi Returned Data Length error 2",
    "unExpected Multi Returned Data with no data",
    "unExpected Multi Returned Data with no status",
    "Returned Wand Data Length Mismatch",
    "Invalid ROM ID Length",
    "Attempt to write to a Button with no RAM",
    "Attempt to write a string to a Button which exceeds the Button RAM capacity",
    "Smart Device Status String Less than expected length ",
    "Smart Device Status length does not match actual length",
    "Request to write an Invalid Command Btn",
    "Operation Only Permitted on a Modem DTU",
    "CeFirstCharRecvPacketTimeOut ",
    "Operation requires a Tstring with items ",
    "Operation Schedule records with valid length ",
    "Operation Timeout waiting on full send buffer to empty.",
    "Operation Timeout waiting for send buffer does to change.",
    "Com Port unexpectedly closed during operation",
    "unExpected Multi Returned Data Length error 0",
    "Operation Timeout waiting Wand or Button to be placed on DTS",
    "Operation Only Permitted on a Modem Printer DTU",
    "Zero Pc String length not allowed",
    "Greater than 1000 Pc Message length not allowed",
    "Greater than 500 Pc Text length not allowed",
    "Operation Only Permitted on a Modem or Krt DTU",
    "Smart Device Unexpected Data length received",
    "Smart Device Invalid Value Parm passed",
    "Smart Device OPeration Unsupported Due To firmaware Version Number",
};

constexpr std::string_view TmexSessionInvalid = "Tmex session not valid";
constexpr std::string_view TmexDriverNotFound = "Tmex Hardware-Specific Driver not found";
constexpr std::string_view TmexNotInitialised = "Tmex MicroLan not initialized with TMSetup";
constexpr std::string_view TmexNoMicroLan = "Tmex specified MicroLan nonexistent";
constexpr std::string_view TmexNotSupported = "Tmex function not supported";

// Texts of the 1-Wire adapter group, indexed by code - 3000 (3000..3034).
constexpr std::array<std::string_view, 35> TmexErrorTexts = {
    "",
    "Tmex Session not valid",
    "Tmex Hardware Drive not found",
    "Tmex Unknown Session Error",
    TmexNotInitialised,
    TmexNoMicroLan,
    TmexNotSupported,
    "Tmex error reading or writing a packet",
    "Tmex packet larger than provided buffer",
    "Tmex not enough room for packet on device",
    "Tmex device not found",
    "Tmex block transfer too long",
    "Tmex wrong type of device for this function",
    "Tmex the page being read is redirected",
    "Tmex device written so that it can't be changed",
    TmexSessionInvalid,
    TmexDriverNotFound,
    "Tmex Unknown Transport Error",
    TmexNotInitialised,
    TmexNoMicroLan,
    TmexNotSupported,
    TmexSessionInvalid,
    TmexDriverNotFound,
    "Tmex Unknown Network Error",
    TmexNotInitialised,
    TmexNoMicroLan,
    TmexNotSupported,
    "Tmex failure to communicate with adapter",
    "Tmex unsolicited event occurred on 1-Wire",
    TmexSessionInvalid,
    TmexDriverNotFound,
    "Tmex Unknown Hardware-Specific Error",
    "Tmex No Presence Pulse Detected",
    "Tmex MicroLan Shorted",
    "Tmex Touch Reset function not supported",
};

// One entry of the symbol-code table; codes are sparse, so they are searched by value rather than
// indexed.
struct SymbolError {
    uint16_t code;
    std::string_view text;
};

constexpr std::array<SymbolError, 13> SymbolErrorTexts = {{
    {3101, "General Error"},
    {3102, "Received Character Error"},
    {3103, "Command Lrc error"},
    {3106, "Invalid Command Number"},
    {3107, "Setup Error"},
    {3108, "Bad parameter"},
    {3109, "Communications Error"},
    {3112, "File Not Found"},
    {3115, "Access Denied"},
    {3125, "Not In ASCII Mode"},
    {3126, "Not In Time Stamped Mode"},
    {3127, "Not In Time Stamped Mode"},
    {3128, "Invalid Date Time Returned"},
}};

std::string NoDetailText()
{
    return Translate("No detail message for this error.");
}

std::string LinkErrorText(uint16_t Code)
{
    // Unsigned arithmetic: a code below 1000 would wrap to a huge index and fail the bounds test,
    // giving only the heading. Example: 1013 gives index 13, "SmartSerialDisconnected"; 1060 gives
    // index 60, past the 56 entries, so only "Communication Error." and a CR remain.
    const size_t index = Code - 1000u;
    const std::string detail = index < LinkErrorTexts.size() ? Translate(LinkErrorTexts[index]) : "";
    return Translate("Communication Error.") + CR + detail;
}

std::string TmexErrorText(uint16_t Code)
{
    // The table holds 35 entries, so codes 3035..3098, though routed here by CodeText, yield only
    // the heading line; empty entries also skip translation.
    const std::string_view text = TmexErrorTexts.size() > Code - 3000u ? TmexErrorTexts[Code - 3000u] : "";
    return Translate("TMex Communication Error.") + CR + (text.empty() ? "" : Translate(text));
}

std::string SymbolErrorText(uint16_t Code)
{
    // Linear search over 13 entries; a code in 3100..3149 not listed, e.g. 3110, becomes "Unknown
    // Symbol Error Code : 3110".
    const auto* found = std::find_if(SymbolErrorTexts.begin(), SymbolErrorTexts.end(),
                                     [Code](const SymbolError& e) { return e.code == Code; });
    if (found != SymbolErrorTexts.end())
        return Translate(found->text);
    return Translate("Unknown Symbol Error Code : ") + std::to_string(Code);
}

// The system's own text for errno n; empty when the system does not know n.
std::string OsErrorText(int errnoValue)
{
    // strerrorname_np returns null for an errno the C library has no name for; checking it first
    // keeps strerror_r's generic "Unknown error n" text out of the result, so the caller can
    // substitute its own.
    if (strerrorname_np(errnoValue) == nullptr)
        return "";
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    return strerror_r(errnoValue, buffer, sizeof buffer);
}

bool IsBlankOrControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Counts every byte up to and including the space, plus DEL, as blank; bytes above 0x7F (e.g.
    // UTF-8 text) count as visible.
    return byte <= ' ' || byte == 0x7F;
}

bool IsBlankText(const std::string& text)
{
    // True for an empty string too, since all_of over no characters holds.
    return std::all_of(text.begin(), text.end(), IsBlankOrControl);
}

std::string CodeText(uint16_t Code)
{
    // Each test returns at once, so the first matching test decides: a code that lies in more than
    // one range gets the text of the earliest check.
    if (Code == DevErrFunctionNotAvailable)
        return Translate("Device Reply Error.") + CR + Translate("Function Not available for this Device");
    if (Code >= 1000 && Code <= 1999)
        return LinkErrorText(Code);
    if (Code == UserAbortError)
        return Translate("Aborted by User.");
    if (Code >= 3000 && Code <= 3098)
        return TmexErrorText(Code);
    if (Code >= 3100 && Code <= 3149)
        return SymbolErrorText(Code);
    // Strictly greater: OsErrorBase itself (errno 0) gets the no-detail text. Example: OsErrorBase
    // + ENOENT gives "No such file or directory".
    if (Code > OsErrorBase) {
        std::string text = OsErrorText(Code - OsErrorBase);
        return text.empty() ? NoDetailText() : text;
    }
    return NoDetailText();
}

std::string PrefixedMessage(const std::string& prefix, const std::string& Msg)
{
    return prefix + CR + Msg;
}

} // namespace

TzCommError OsErrorCode(int errnoValue)
{
    // The inverse of the subtraction in CodeText, so an errno round-trips through a TzCommError.
    return static_cast<TzCommError>(OsErrorBase + errnoValue);
}

void CommErrorText(uint16_t Code, std::string& Text)
{
    Text = CodeText(Code);
    // Guards against a chosen text that is empty or only blanks and control characters; the
    // message then shows the code, e.g. "Error: 3110".
    if (IsBlankText(Text))
        Text = Translate("Error: ") + std::to_string(Code);
}

// Value-returning form of the overload above, with the same fallback.
std::string CommErrorText(uint16_t Code)
{
    std::string text;
    CommErrorText(Code, text);
    return text;
}

// The message reads as the translated tag, a carriage return, then Msg; the tag is translated at
// each construction.
EzDTUUtility::EzDTUUtility(const std::string& Msg)
    : EzDTUBaseException(PrefixedMessage(Translate("(DTUMisc) Error  :"), Msg))
{}

EzDTUIOUsbTmsComError::EzDTUIOUsbTmsComError(const std::string& Msg)
    : EzDTUBaseException(PrefixedMessage(Translate("(EzDTUIOUsbTmsComError) Error  :"), Msg))
{}

namespace {
const std::string& TapiPrefix()
{
    // Taken from the language in force when the first telephony error is raised.
    static const std::string prefix = Translate("(DtuTapiDevice) Error  :");
    return prefix;
}
} // namespace

// Same layout as the other exceptions: the fixed tag, a carriage return, then Msg.
EzDtuTapiDeviceError::EzDtuTapiDeviceError(const std::string& Msg)
    : EzDTUBaseException(PrefixedMessage(TapiPrefix(), Msg))
{}

} // namespace krt
