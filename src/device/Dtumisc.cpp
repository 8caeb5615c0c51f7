/*
 * Encodes and decodes QWB button memory: the marker "QWB?", a version character, a type character
 * and then a body. ParseQwbPayload sorts raw memory into a PayloadShape. DescribeButtonData,
 * ButtonDescriptionLine, ButtonIdText and ButtonDataToLists all start from that shape and name
 * bodies through the command-name and device-command tables: type 1 is a command, type 2 with the
 * two lead characters is a device command, and any other type 2 body is a description. The Encode
 * functions build the same header with version 1. The file also turns four-character
 * low-byte-first wand replies into numbers and maps a ROM family code to a button kind.
 */
#include "device/Dtumisc.h"

#include <array>

#include "device/TextRules.h"
#include "link/Dtuconst.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// The decoder accepts any version character; the encoder always writes kQwbVersion.
constexpr std::string_view kQwbMarker = "QWB?";
constexpr char kQwbVersion = 1;
constexpr char kQwbTypeCommand = 1;
constexpr char kQwbTypeDescriptionOrDevice = 2;
// A type-2 body starting with these two characters is a device command.
constexpr std::string_view kDeviceCommandLead = "\x1e\x1f";
// Body widths the encoders fit their text to: 12 characters for a description and 41 for a device
// command string.
constexpr std::size_t kDescriptionWidth = 12;
constexpr std::size_t kDeviceCommandStringWidth = 41;
// Every keyword in kDeviceCommands is exactly this long, for example "MODEMDIAL" has 9 letters, so
// the command string starts at index 9.
constexpr std::size_t kKeywordLength = 9;
// Each step of the decoder that drops leading characters keeps at most this
// many of the rest, so at most 253 characters of a body are looked at.
constexpr std::size_t kMaxRestLength = 255;

// Throws EzDTUUtility with the translated text; callers rely on it never returning.
[[noreturn]] void RaiseUtilityError(std::string_view text)
{
    throw EzDTUUtility(Translate(text));
}

// ---- Command button names --------------------------------------------------

struct CommandName {
    std::string_view name;
    std::string_view parkingMeterName; // empty: same name in both modes
};

// Indexed by QwbCmdBtnTypes from cbtPrintSchedule to cbtStartGuard.
constexpr std::array<CommandName, 21> kCommandNames = {{
    {"Print Schedule", "Write Schedule"},
    {"Print Report", "Collect Data"},
    {"Print History", ""},
    {"Set Time", "Synchronize Date/Time"},
    {"Set Date", ""},
    {"Set Security Code", ""},
    {"Set Hardware ID", ""},
    {"Program Schedule", ""},
    {"Spacer", "Reset Meter Statistics"},
    {"Insert Station", ""},
    {"Delete Station", ""},
    {"Set Sequential", ""},
    {"Set Random", ""},
    {"Enter", ""},
    {"Clear Command", ""},
    {"Toggle Secure Mode", ""},
    {"Set Interval", ""},
    {"Toggle Historical Mode", ""},
    {"Toggle ID Only Mode", ""},
    {"Start Incident", ""},
    {"Start Guard", ""},
}};

// Command codes: 10..30 for the functions, the digit characters for cbt0..cbt9.
constexpr int kFirstFunctionCode = cbtPrintSchedule + 9;
// With cbtPrintSchedule = 1 and cbtStartGuard = 21, the function codes run from 10 to 30. With
// cbt0 = 22, the digit codes start at 22 + 26 = 48, the code of '0', and cbt9 gives 57, the code
// of '9'.
constexpr int kLastFunctionCode = cbtStartGuard + 9;
constexpr int kFirstDigitCode = cbt0 + 26;
constexpr int kLastDigitCode = cbt9 + 26;

// ---- Device command buttons -----------------------------------------------

struct DeviceCommand {
    // Stored in the button as the keyword and shown to the user as the text.
    QwbDevCmdBtnTypes type;
    std::string_view keyword;
    std::string_view text;
};

constexpr std::array<DeviceCommand, 3> kDeviceCommands = {{
    {dcbtModemDialStr, "MODEMDIAL", "Modem Dial String"},
    {dcbtModemInitStr, "MODEMINIT", "Modem Initialization String"},
    {dcbtTogglePDTUPrintFmt, "TOGPRNFMT", "Toggle PDTU Print Format"},
}};

// Linear search; returns nullptr for dcbtUnknown or any value not in the table.
const DeviceCommand* FindDeviceCommand(QwbDevCmdBtnTypes type)
{
    for (const DeviceCommand& command : kDeviceCommands) {
        if (command.type == type)
            return &command;
    }
    return nullptr;
}

// The device command a body (after the two lead characters) names: its trimmed
// text starts with the keyword, letter case ignored. dcbtUnknown otherwise.
QwbDevCmdBtnTypes DeviceCommandTypeOfBody(std::string_view body)
{
    // Leading and trailing blanks and controls are trimmed and the text is folded to upper case,
    // so " modemdialATDT" matches MODEMDIAL.
    const std::string folded = UpperAscii(TrimBlanksAndControls(body));
    for (const DeviceCommand& command : kDeviceCommands) {
        if (folded.starts_with(command.keyword))
            return command.type;
    }
    return dcbtUnknown;
}

// The part of a device command body after its keyword ("from the 10th
// character on"); empty when the body is no longer than a keyword.
std::string_view DeviceCommandString(std::string_view body)
{
    // Cuts the untrimmed body at index 9, for example "MODEMDIALATDT5" gives "ATDT5". A body of
    // exactly 9 characters gives an empty string.
    return body.size() > kKeywordLength ? body.substr(kKeywordLength) : std::string_view();
}

// For example "MODEMDIALATDT5" gives "Modem Dial String - ATDT5". A body that is only the keyword
// gets no " - " suffix, and an unrecognised body gets "unknown -" followed by the raw body.
std::string DeviceCommandDescription(std::string_view body)
{
    const QwbDevCmdBtnTypes type = DeviceCommandTypeOfBody(body);
    if (type == dcbtUnknown)
        return Translate("unknown -") + std::string(body);
    std::string description = DeviceCommandTypeText(type);
    if (body.size() > kKeywordLength)
        description += " - " + std::string(DeviceCommandString(body));
    return description;
}

// ---- The QWB payload as the decoder sees it ---------------------------------

enum class PayloadShape {
    NoRam,        // a button without memory
    NotQwb,       // unformatted memory, or no marker
    NothingAfter, // the marker alone
    Truncated,    // the memory ends after the version or the type
    Complete,     // version, type and a body
};

// version and type hold the character codes 0..255. body is a view into the caller's ramText, so a
// payload must not outlive that text.
struct QwbPayload {
    PayloadShape shape = PayloadShape::NoRam;
    int version = 0;
    int type = 0;
    std::string_view body;
};

// substr(count) throws std::out_of_range when count exceeds the size, so callers drop characters
// only after checking that text remains. The rest is then capped at kMaxRestLength.
std::string_view DropLeading(std::string_view text, std::size_t count)
{
    return text.substr(count).substr(0, kMaxRestLength);
}

// Goes through unsigned char so bytes above 127 give 128..255 instead of negative codes.
int CharCode(char c)
{
    return static_cast<unsigned char>(c);
}

// Each stage sets the shape it has reached before it may return. For example, the marker followed
// by '\x01', '\x02' and "ABC" gives Complete with version 1, type 2 and body "ABC". The marker
// followed only by '\x01' gives Truncated with version 1 and type 0.
QwbPayload ParseQwbPayload(std::string_view romId, std::string_view ramText, bool isFormatted)
{
    QwbPayload payload;
    if (IsButtonWithoutRam(romId))
        return payload;
    payload.shape = PayloadShape::NotQwb;
    if (!isFormatted || !ramText.starts_with(kQwbMarker))
        return payload;
    std::string_view rest = DropLeading(ramText, kQwbMarker.size());
    payload.shape = PayloadShape::NothingAfter;
    if (rest.empty())
        return payload;
    payload.shape = PayloadShape::Truncated;
    payload.version = CharCode(rest.front());
    rest = DropLeading(rest, 1);
    if (rest.empty())
        return payload;
    payload.type = CharCode(rest.front());
    rest = DropLeading(rest, 1);
    if (rest.empty())
        return payload;
    payload.shape = PayloadShape::Complete;
    payload.body = rest;
    return payload;
}

bool IsDeviceCommandBody(const QwbPayload& payload)
{
    // Callers must test this before the plain type-2 case, because a device command body is also
    // type 2.
    return payload.type == kQwbTypeDescriptionOrDevice && payload.body.starts_with(kDeviceCommandLead);
}

std::string VersionPrefix(const QwbPayload& payload)
{
    return Translate("QWB Ver :") + std::to_string(payload.version);
}

// For a command, vValue is the whole body and the name comes from its first character only. For an
// unknown type, vValue is the whole ramText, header included.
std::string DescribeCompletePayload(const QwbPayload& payload, std::string_view ramText, std::string& vValue,
                                    bool parkingMeterMode)
{
    if (payload.type == kQwbTypeCommand) {
        vValue = payload.body;
        return VersionPrefix(payload) + Translate("Command Button -") +
               CommandButtonName(CharCode(payload.body.front()), parkingMeterMode);
    }
    // Must precede the plain type-2 branch below, or device commands would be described as
    // descriptions.
    if (IsDeviceCommandBody(payload)) {
        const std::string_view body = payload.body.substr(kDeviceCommandLead.size());
        vValue = body;
        return VersionPrefix(payload) + Translate("Device Command Button -") + DeviceCommandDescription(body);
    }
    if (payload.type == kQwbTypeDescriptionOrDevice) {
        vValue = payload.body;
        return VersionPrefix(payload) + Translate("Description Button -") + std::string(payload.body);
    }
    vValue = ramText;
    return VersionPrefix(payload) + Translate("Unknown QWB Button Format-") + std::string(ramText);
}

// Keeps the two lists parallel: each Add appends exactly one translated caption and one
// untranslated value.
class PairAppender {
public:
    PairAppender(std::vector<std::string>& values, std::vector<std::string>& captions)
        : values_(values), captions_(captions)
    {}
    void Add(std::string_view caption, std::string value)
    {
        captions_.push_back(Translate(caption));
        values_.push_back(std::move(value));
    }

private:
    std::vector<std::string>& values_;
    std::vector<std::string>& captions_;
};

// An unrecognised body gives two pairs. A recognised body that is only its keyword adds nothing,
// not even "Device Type", and TOGPRNFMT adds "Device Type" alone.
void AppendDeviceCommandPairs(std::string_view body, PairAppender& pairs)
{
    const QwbDevCmdBtnTypes type = DeviceCommandTypeOfBody(body);
    if (type == dcbtUnknown) {
        pairs.Add("Device Type", Translate("Unknown"));
        pairs.Add("Button Data", std::string(body));
        return;
    }
    if (body.size() <= kKeywordLength)
        return;
    pairs.Add("Device Type", DeviceCommandTypeText(type));
    // The print-format switch carries no string of its own.
    if (type == dcbtModemDialStr || type == dcbtModemInitStr)
        pairs.Add("String", std::string(DeviceCommandString(body)));
}

// Every branch starts with "Button Format" and "QWB Button Version". An unknown type is listed as
// a command button with the raw ramText as its data.
void AppendCompletePayloadPairs(const QwbPayload& payload, std::string_view ramText, bool parkingMeterMode,
                                PairAppender& pairs)
{
    const std::string version = std::to_string(payload.version);
    if (payload.type == kQwbTypeCommand) {
        pairs.Add("Button Format", Translate("QWB Command Button"));
        pairs.Add("QWB Button Version", version);
        pairs.Add("Command Type", CommandButtonName(CharCode(payload.body.front()), parkingMeterMode));
    } else if (IsDeviceCommandBody(payload)) {
        pairs.Add("Button Format", Translate("QWB Device Button"));
        pairs.Add("QWB Button Version", version);
        AppendDeviceCommandPairs(payload.body.substr(kDeviceCommandLead.size()), pairs);
    } else if (payload.type == kQwbTypeDescriptionOrDevice) {
        pairs.Add("Button Format", Translate("QWB Description Button"));
        pairs.Add("QWB Button Version", version);
        pairs.Add("Description", std::string(payload.body));
    } else {
        pairs.Add("Button Format", Translate("QWB Command Button"));
        pairs.Add("QWB Button Version", version);
        pairs.Add("Command Type", Translate("Unknown"));
        pairs.Add("Button Data", std::string(ramText));
    }
}

// A six-character header: the four marker characters, version 1 and the payload type.
std::string QwbHeader(char payloadType)
{
    std::string text(kQwbMarker);
    text += kQwbVersion;
    text += payloadType;
    return text;
}

// Walks from the last character to the first, so the first character lands in the lowest byte. For
// example "\x01\x02\x00\x00" gives 2 << 8 | 1 = 513. Callers pass exactly 4 characters, so the
// result fits in 32 bits.
std::uint32_t LowByteFirstNumber(std::string_view fourChars)
{
    std::uint32_t value = 0;
    for (std::size_t i = fourChars.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(fourChars[i]);
    return value;
}

} // namespace

// ---- Conversions of wand replies ------------------------------------------

std::uint32_t BasicCVL(std::string_view fourChars)
{
    if (fourChars.size() != 4)
        RaiseUtilityError("BasicCVL rtn: String length not 4");
    return LowByteFirstNumber(fourChars);
}

std::uint32_t WandTimeStampSeconds(std::string_view fourChars)
{
    if (fourChars.size() != 4)
        RaiseUtilityError("Bad date in Wand data class");
    return LowByteFirstNumber(fourChars);
}

// ---- Button kinds ---------------------------------------------------------

std::string RomIdToHex(std::string_view romId)
{
    return BytesToHex(romId);
}

int ButtonKindOfRomId(std::string_view romId)
{
    if (romId.empty())
        return 0;
    // The family code is the first character of the ROM identifier; any family not listed gives
    // kind 0.
    switch (static_cast<unsigned char>(romId.front())) {
    case 0x84:
        return 1;
    case 0x01:
        return 2;
    case 0x02:
        return 3;
    case 0x08:
        return 4;
    case 0x06:
        return 5;
    case 0x04:
        return 6;
    case 0x18:
        return 7;
    case 0x1A:
        return 8;
    default:
        return 0;
    }
}

bool IsButtonWithoutRam(std::string_view romId)
{
    // Kinds 2 and 3, families 0x01 and 0x02, are the kinds treated as having no memory to decode.
    const int kind = ButtonKindOfRomId(romId);
    return kind == 2 || kind == 3;
}

// ---- Command buttons ------------------------------------------------------

std::uint8_t CommandButtonCode(QwbCmdBtnTypes type)
{
    // For example cbtSetTime (4) gives 13, and cbt5 (27) gives 53, the code of '5'. Anything else
    // gives 0.
    if (type >= cbtPrintSchedule && type <= cbtStartGuard)
        return static_cast<std::uint8_t>(type + 9);
    if (type >= cbt0 && type <= cbt9)
        return static_cast<std::uint8_t>(type + 26);
    return 0;
}

std::string CommandButtonName(int code, bool parkingMeterMode)
{
    // A digit code is named by its own character, for example 53 gives "5".
    if (code >= kFirstDigitCode && code <= kLastDigitCode)
        return Translate(std::string(1, static_cast<char>(code)));
    // The code of cbtUnknown, which the enumeration table leaves unnamed.
    if (code == CommandButtonCode(cbtUnknown))
        return {};
    // Codes 1..9, 31..47, above 57 and negative codes all land here, so the code is reported in
    // the text rather than rejected.
    if (code < kFirstFunctionCode || code > kLastFunctionCode)
        return Translate("Unknown Command Button Type:") + std::to_string(code);
    // Code 10 maps to index 0 (Print Schedule, or Write Schedule in parking meter mode), and code
    // 30 maps to index 20 (Start Guard).
    const CommandName& names = kCommandNames[static_cast<std::size_t>(code - kFirstFunctionCode)];
    if (parkingMeterMode && !names.parkingMeterName.empty())
        return Translate(names.parkingMeterName);
    return Translate(names.name);
}

// ---- Device command buttons -----------------------------------------------

std::string DeviceCommandKeyword(QwbDevCmdBtnTypes type)
{
    // Raises instead of returning an empty keyword, so no encoder builds a header with a missing
    // keyword.
    const DeviceCommand* command = FindDeviceCommand(type);
    if (command == nullptr)
        RaiseUtilityError("Unknown QWB Device Command Button Type");
    return std::string(command->keyword);
}

std::string DeviceCommandTypeText(QwbDevCmdBtnTypes type)
{
    const DeviceCommand* command = FindDeviceCommand(type);
    // Unlike DeviceCommandKeyword, an unknown type does not raise; it gets a translated fallback
    // text.
    return Translate(command != nullptr ? command->text : "Unknown Device Command Type");
}

// ---- Decoding ---------------------------------------------------------------

bool DescribeButtonData(std::string_view romId, std::string_view ramText, bool isFormatted, std::string& vValue,
                        std::string& vDescription, bool parkingMeterMode)
{
    const QwbPayload payload = ParseQwbPayload(romId, ramText, isFormatted);
    switch (payload.shape) {
    // Only this shape clears vValue and returns false; both Truncated and NothingAfter report an
    // invalid format with the raw text.
    case PayloadShape::NoRam:
        vValue.clear();
        vDescription = Translate("Button with NO RAM");
        return false;
    case PayloadShape::NotQwb:
        vValue = ramText;
        vDescription = Translate("Non QWB Button:") + std::string(ramText);
        return true;
    case PayloadShape::NothingAfter:
    case PayloadShape::Truncated:
        vValue = ramText;
        vDescription = Translate("QWB Button with invalid format :") + std::string(ramText);
        return true;
    case PayloadShape::Complete:
        break;
    }
    vDescription = DescribeCompletePayload(payload, ramText, vValue, parkingMeterMode);
    return true;
}

std::string ButtonDescriptionLine(std::string_view romId, std::string_view ramText, bool isFormatted,
                                  bool parkingMeterMode)
{
    std::string value;
    std::string description;
    const bool described = DescribeButtonData(romId, ramText, isFormatted, value, description, parkingMeterMode);
    // Gives an empty string only for a button without memory.
    return described ? description : std::string();
}

std::string ButtonIdText(std::string_view romId, std::string_view ramText, bool isFormatted, bool parkingMeterMode)
{
    // A button without memory is identified by its ROM identifier in hexadecimal; any other button
    // by its decoded value.
    if (IsButtonWithoutRam(romId))
        return RomIdToHex(romId);
    std::string value;
    std::string description;
    const bool described = DescribeButtonData(romId, ramText, isFormatted, value, description, parkingMeterMode);
    return described ? value : std::string();
}

void ButtonDataToLists(std::string_view romId, std::string_view ramText, bool isFormatted,
                       std::vector<std::string>& valueList, std::vector<std::string>& captionList,
                       bool parkingMeterMode)
{
    PairAppender pairs(valueList, captionList);
    const QwbPayload payload = ParseQwbPayload(romId, ramText, isFormatted);
    switch (payload.shape) {
    case PayloadShape::NoRam:
        pairs.Add("Button Format", Translate("None"));
        return;
    case PayloadShape::NotQwb:
        pairs.Add("Button Format", Translate("Not a QWB Button"));
        pairs.Add("Button Data", std::string(ramText));
        return;
    case PayloadShape::NothingAfter:
        pairs.Add("Button Format", Translate("QWB Button with invalid format"));
        pairs.Add("Button Data", std::string(ramText));
        return;
    // Truncated memory appends no pairs at all, while DescribeButtonData reports it as an invalid
    // format.
    case PayloadShape::Truncated:
        return;
    case PayloadShape::Complete:
        AppendCompletePayloadPairs(payload, ramText, parkingMeterMode, pairs);
        return;
    }
}

// ---- Encoding ---------------------------------------------------------------

std::string EncodeQWBDescButton(std::string_view descStr)
{
    // The six-character header followed by the description fitted to 12 characters.
    return QwbHeader(kQwbTypeDescriptionOrDevice) + PadRightOrCut(descStr, kDescriptionWidth);
}

std::string EncodeQWBCommandButton(QwbCmdBtnTypes cmdBtnType)
{
    // cbtUnknown and values outside the enumeration write code 0, which CommandButtonName turns
    // into an empty name.
    return QwbHeader(kQwbTypeCommand) + static_cast<char>(CommandButtonCode(cmdBtnType));
}

std::string EncodeQWBCustomCommandButton(std::string_view userString)
{
    // The user text follows the header unchanged; the decoder names such a button by its first
    // character only.
    return QwbHeader(kQwbTypeCommand) + std::string(userString);
}

std::string EncodeQWBDeviceCommandButton(QwbDevCmdBtnTypes devCmdBtnType, std::string_view cmdStr)
{
    // The keyword comes first so that an unknown type raises before anything
    // is built.
    const std::string keyword = DeviceCommandKeyword(devCmdBtnType);
    // Layout: the header, the two lead characters, the 9-letter keyword, then cmdStr fitted to 41
    // characters. The keyword sits at index 0 of the body the decoder sees after the lead.
    return QwbHeader(kQwbTypeDescriptionOrDevice) + std::string(kDeviceCommandLead) + keyword +
           PadRightOrCut(cmdStr, kDeviceCommandStringWidth);
}

} // namespace krt
