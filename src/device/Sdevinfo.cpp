/*
 * Decodes the downloader's status reply from the bytes that ReadInSDevStatus stores, and that call
 * must come first. It fixes the extended-length shift and total length that the getters rely on.
 * Each field getter reads bytes at a fixed index moved by that shift, so when byte 0 is 255 every
 * field is read one byte later. Byte 21+f means a flag for Fast Serial, Modem and Mobile replies,
 * or the first length byte of a list of length-prefixed modem strings, which ModemEntryAt and
 * ModemEntryFits walk and bound-check.
 */
#include "device/Sdevinfo.h"

#include "device/TextRules.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

constexpr int32_t TypeIndex = 1;
constexpr int32_t HardWareIdIndex = 2;
constexpr int32_t SoftwareIdIndex = 8;
constexpr int32_t VersionIndex = 16;
constexpr int32_t FlagIndex = 21;
constexpr int32_t WandsDownloadedIndex = 22;
constexpr int32_t StartBankIndex = 24;
constexpr int32_t StartLocationIndex = 25;
constexpr int32_t EndBankIndex = 27;
constexpr int32_t EndLocationIndex = 28;
constexpr uint8_t ExtendedLengthMark = 255;

} // namespace

// Marks the status unavailable, so the text getters return empty strings and DeviceType returns
// unknown until the next ReadInSDevStatus.
void TzSDevInfo::Clear()
{
    FStatusAvailable = false;
    FSDevStat.Clear();
    FVersionNumber = 0.0f;
}

bool TzSDevInfo::ReadInSDevStatus(const TzByteList& Bl, TzCommError& vCommError)
{
    vCommError = NoCommError;
    FVersionNumber = 0.0f;
    FSDevStat.CopyByteList(Bl);
    FLenGT256Factor = 0;
    FTotalLen = 0;
    if (FSDevStat.Count() < MinStatusLen) {
        vCommError = DevStatusTooShort;
        FStatusAvailable = false;
        return false;
    }
    // A reply long enough is marked available even if the length check below fails, so the getters
    // still answer from its bytes.
    FStatusAvailable = true;
    FTotalLen = FSDevStat.Get(0);
    // Example: byte 0 = 255 and byte 1 = 10 give a total of 265, and every field moves one byte
    // on.
    if (FTotalLen == ExtendedLengthMark) {
        FTotalLen = static_cast<uint16_t>(255 + FSDevStat.Get(1));
        FLenGT256Factor = 1;
    }
    // The extended length is counted with or without its second length byte
    // depending on who built the reply; both describe the same bytes.
    const int32_t heldAfterLengthByte = FSDevStat.Count() - 1;
    // With a total of 265, 266 bytes held (265 after byte 0) match, and so do 267 in the extended
    // form, where the second length byte is left out of the count.
    const bool lengthMatches =
        heldAfterLengthByte == FTotalLen || (FLenGT256Factor == 1 && heldAfterLengthByte - 1 == FTotalLen);
    if (!lengthMatches) {
        vCommError = DevStatusLenMismatch;
        return false;
    }
    // Only reached when the length checks out; otherwise the version number stays 0.
    FVersionNumber = ParseVersionNumber(Version());
    return true;
}

uint8_t TzSDevInfo::FieldByte(int32_t Index) const
{
    return FSDevStat.Get(Index + FLenGT256Factor);
}

uint8_t TzSDevInfo::FlagByte() const
{
    // A Fast Serial or Modem downloader may send exactly 21 bytes, without the
    // flag: no session end has then occurred.
    const int32_t index = FlagIndex + FLenGT256Factor;
    return index < FSDevStat.Count() ? FSDevStat.Get(index) : 0;
}

uint16_t TzSDevInfo::FieldWord(int32_t Index) const
{
    // Low byte first: bytes 0x34 then 0x12 give 0x1234, shown as 4660.
    return static_cast<uint16_t>(FieldByte(Index) | (FieldByte(Index + 1) << 8));
}

std::string TzSDevInfo::FieldText(int32_t Index, int32_t Width) const
{
    if (!FStatusAvailable)
        return {};
    std::string text;
    for (int32_t i = 0; i < Width; ++i)
        text += static_cast<char>(FieldByte(Index + i));
    return text;
}

QwbSdevTypes TzSDevInfo::DeviceType() const
{
    if (!FStatusAvailable)
        return sdtUnknown;
    const uint8_t code = FieldByte(TypeIndex);
    // Codes above the last known type map to unknown, which keeps the lookup in DeviceTypeStr
    // inside its six texts.
    return code <= sdtUsbWand ? static_cast<QwbSdevTypes>(code) : sdtUnknown;
}

std::string TzSDevInfo::DeviceTypeStr() const
{
    static constexpr const char* kTypeTexts[] = {
        "Unknown", "Modem Printer", "Fast Serial", "Modem", "Mobile Serial Data Collector", "Usb Wand"};
    return Translate(kTypeTexts[DeviceType()]);
}

bool TzSDevInfo::IsAMobileSerialDataCollector() const
{
    return DeviceType() == sdtMobileSerialDataCollector;
}

bool TzSDevInfo::IsASerialDataCollector() const
{
    return DeviceType() == sdtFastSerial;
}

bool TzSDevInfo::IsAModemOrSerialDataCollector() const
{
    const QwbSdevTypes type = DeviceType();
    return type == sdtFastSerial || type == sdtModem;
}

bool TzSDevInfo::EndSessionHasOccured() const
{
    // Only Fast Serial and Modem replies carry this flag, and it must equal 2.
    if (!IsAModemOrSerialDataCollector() || FlagByte() != 2)
        return false;
    // A 2 that is the length of a two-character dial string ends nothing.
    return !CarriesModemStrings();
}

bool TzSDevInfo::CarriesModemStrings() const
{
    if (DeviceType() != sdtModem)
        return false;
    int32_t first = 0;
    int32_t length = 0;
    // Example with f = 0 and 24 bytes: byte 21 = 2 starts a string at 22 ending at 23, which fits,
    // so the 2 is a length and no session end is reported.
    return ModemEntryAt(FlagIndex, first, length) && ModemEntryFits(first, length);
}

bool TzSDevInfo::MobileSerialDataCollectorFull() const
{
    return IsAMobileSerialDataCollector() && FlagByte() != 0;
}

std::string TzSDevInfo::Version() const
{
    return FieldText(VersionIndex, 5);
}

std::string TzSDevInfo::DataLen() const
{
    return FStatusAvailable ? std::to_string(FTotalLen) : std::string();
}

std::string TzSDevInfo::HardWareId() const
{
    return FieldText(HardWareIdIndex, 6);
}

std::string TzSDevInfo::SoftwareID() const
{
    return FieldText(SoftwareIdIndex, 8);
}

std::string TzSDevInfo::MobileNumber(int32_t Index, bool Word) const
{
    if (!IsAMobileSerialDataCollector())
        return {};
    // Word fields take two bytes and bank fields one, shown as decimal text; any other device type
    // gets an empty string.
    return std::to_string(Word ? FieldWord(Index) : FieldByte(Index));
}

std::string TzSDevInfo::WandsDownloaded() const
{
    return MobileNumber(WandsDownloadedIndex, true);
}

std::string TzSDevInfo::WandsDownloadedStartBank() const
{
    return MobileNumber(StartBankIndex, false);
}

std::string TzSDevInfo::WandsDownloadedStartLocation() const
{
    return MobileNumber(StartLocationIndex, true);
}

std::string TzSDevInfo::WandsDownloadedEndBank() const
{
    return MobileNumber(EndBankIndex, false);
}

std::string TzSDevInfo::WandsDownloadedEndLocation() const
{
    return MobileNumber(EndLocationIndex, true);
}

std::string TzSDevInfo::ModemDialStr() const
{
    return ModemString(0);
}

std::string TzSDevInfo::ModemInitStr() const
{
    return ModemString(1);
}

std::string TzSDevInfo::ModemString(int EntryIndex) const
{
    const QwbSdevTypes type = DeviceType();
    if (type != sdtModem && type != sdtModemPrinter)
        return {};
    int32_t position = FlagIndex;
    int32_t first = 0;
    int32_t length = 0;
    // Each entry starts right after the previous one's text: if byte 21 is 3, entry 0 is bytes
    // 22-24 and entry 1's length byte is at 25.
    for (int entry = 0; entry <= EntryIndex; ++entry) {
        if (!ModemEntryAt(position, first, length))
            return {};
        position = first + length;
    }
    // A zero length, a missing length byte or text running past the reply all give an empty
    // string.
    if (length == 0 || !ModemEntryFits(first, length))
        return {};
    std::string text;
    for (int32_t i = 0; i < length; ++i)
        text += static_cast<char>(FieldByte(first + i));
    text = TrimBlanksAndControls(text);
    // Drops a CR that is still last after trimming.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

bool TzSDevInfo::ModemEntryAt(int32_t Position, int32_t& vFirst, int32_t& vLength) const
{
    const int32_t count = FSDevStat.Count();
    const int32_t f = FLenGT256Factor;
    // The length byte sits at Position + f, so that index must be below the count.
    if (Position + f >= count)
        return false;
    vLength = FieldByte(Position);
    vFirst = Position + 1;
    // A length of 255 takes the next byte as extra length, e.g. 255 then 4 gives 259, and the text
    // then starts two bytes on.
    if (vLength == ExtendedLengthMark) {
        if (Position + 1 + f >= count)
            return false;
        vLength = 255 + FieldByte(Position + 1);
        vFirst = Position + 2;
    }
    return true;
}

bool TzSDevInfo::ModemEntryFits(int32_t First, int32_t Length) const
{
    // The last text byte is at First + Length - 1 + f, which must still be held.
    return First + Length + FLenGT256Factor <= FSDevStat.Count();
}

} // namespace krt
