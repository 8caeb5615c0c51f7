// TzSSDTU's service, button and modem operations: beeps, identifiers,
// clock parts, schedules, auto-dial and modem strings, printer texts, the
// download mode, 1-Wire buttons on the downloader's reader, the modem line.
// Each takes the lock and runs its exchanges inside the command bracket, as
// the download operations do.

#include "device/Dtus.h"

#include <algorithm>

#include "device/TextRules.h"
#include "link/DtuAbort.h"
#include "link/Dtudsply.h"
#include "link/Dtupackt.h"
#include "link/Dtuprtcl.h"
#include "link/ZCritSec.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// Downloader firmware that knows the download mode commands.
constexpr float DownloadModeFirmware = 2.039f;
// Wands up to this firmware have no speaker switch.
constexpr float NoSpeakerToggleFirmware = 3.09f;

// Fixed width of every modem text field: ModemTextField pads or cuts the auto-dial, modem dial and
// modem init strings to exactly this many characters.
constexpr size_t ModemTextFieldChars = 41;
// Every schedule record must have exactly this length, or WriteWandSchedule refuses the whole list
// with ScheduleRecordLenInvalid before sending anything.
constexpr size_t ScheduleRecordChars = 20;
// A full block is the two header characters plus 12 × 20 record characters, 242 characters in all.
constexpr size_t ScheduleRecordsPerBlock = 12;
constexpr size_t MaxScheduleRecords = 256;
constexpr size_t MaxPcButtonTextChars = 500;
constexpr size_t MaxPcMessageChars = 1000;
// Each part of a PC message carries this many message characters after its one-character part
// marker, so a message longer than 508 takes a second exchange.
constexpr size_t PcMessagePartChars = 508;
// ButtonPages and MaxButtonPages count button memory in pages of this size.
constexpr size_t ButtonPageBytes = 32;
constexpr size_t RomIdChars = 8;
// Device-reported codes of a memory read that finds the memory unformatted.
constexpr TzCommError UnformattedRamReadCodes[] = {4, 5};

// A text that already ends with this character counts as final, and ModemTextField does not trim
// it.
constexpr char CarriageReturn = '\r';

// A text ending with a carriage return is sent as it is; any other is
// trimmed and given one. Either way the field is 41 characters.
std::string ModemTextField(const std::string& text)
{
    // Example: "ATZ  " has no trailing carriage return, so it becomes "ATZ" + '\r' (4 characters)
    // padded to 41. "ATZ\r" keeps its spacing and is only padded. An empty text becomes a lone
    // '\r', padded.
    std::string field = text;
    if (field.empty() || field.back() != CarriageReturn)
        field = TrimBlanksAndControls(field) + CarriageReturn;
    return PadRightOrCut(field, ModemTextFieldChars);
}

// Pages of 32 bytes the text needs; an empty text takes one.
size_t ButtonPages(size_t length)
{
    // Signed arithmetic keeps length 0 at one page: (0 − 1) / 32 truncates to 0, plus 1 gives 1.
    // Length 64 gives 63 / 32 + 1 = 2 pages, and length 65 gives 3.
    return static_cast<size_t>((static_cast<int64_t>(length) - 1) / static_cast<int64_t>(ButtonPageBytes) + 1);
}

// The most pages a button kind holds; 0: no limit applied.
size_t MaxButtonPages(int kind)
{
    // The kind comes from ButtonKindOfRomId. Kind 4 allows 4 pages (128 bytes), kinds 5 and 6
    // allow 16 pages (512 bytes), and any other kind is not checked here.
    switch (kind) {
    case 4:
        return 4;
    case 5:
    case 6:
        return 16;
    default:
        return 0;
    }
}

// Only these two kinds let ReadRamAndRom treat the device codes in UnformattedRamReadCodes as an
// unformatted memory rather than a failure.
bool KindWithUnformattedRamCodes(int kind)
{
    return kind == 7 || kind == 8;
}

} // namespace

// ---------------------------------------------------------------- helpers

bool TzSSDTU::WandCommand(uint8_t WndCmd)
{
    // Takes no lock; every caller already holds FCritSec1. The result and CommError are those of
    // the bracketed exchange.
    return Bracket([WndCmd](TzSSProtocol& p) { return p.DoSingleWaitCmd(WndCmd); });
}

bool TzSSDTU::WandDataCommand(uint8_t WndCmd, const std::string& Text)
{
    // Text is captured by reference. This holds because Bracket runs the exchange before it
    // returns, while the caller's string is still alive.
    return Bracket([WndCmd, &Text](TzSSProtocol& p) { return p.DoSingleDataCmd(WndCmd, Text, 0, 0); });
}

// The first step of the command bracket alone, for the modem line's calls.
void TzSSDTU::BracketStart()
{
    // Unlike Bracket, this never shows "Communications Ended". The modem-line calls that use it
    // leave the display at "Ready to Communicate".
    FCommError = NoCommError;
    FUserAbort->Clear();
    FDTUDisplay->ShowReadyForInput();
}

// Returns false so that callers can record a code and fail in one statement, as in return
// FailWith(Code).
bool TzSSDTU::FailWith(TzCommError Code)
{
    FCommError = Code;
    return false;
}

// Costs one device-status exchange, which refreshes FSdevInfo. When that exchange fails, CommError
// keeps its code and Code is not used.
bool TzSSDTU::RequireDeviceType(std::initializer_list<QwbSdevTypes> Types, TzCommError Code)
{
    if (!ReadDeviceStatus())
        return false;
    // Valid only after ReadDeviceStatus succeeded, because the type is read from the freshly
    // filled FSdevInfo.
    const QwbSdevTypes type = FSdevInfo->DeviceType();
    for (QwbSdevTypes t : Types)
        if (t == type)
            return true;
    return FailWith(Code);
}

// ---------------------------------------------------------------- wand

bool TzSSDTU::Beep()
{
    // Every public operation in this file holds FCritSec1 for its whole run, so its exchanges
    // never interleave with another locked operation on this object.
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandCommand(WandCmdBeep);
}

bool TzSSDTU::QuadBeep()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandCommand(WandCmdQuadBeep);
}

bool TzSSDTU::ToggleSpeaker()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // GetWandStatus is called with the lock already held. It refreshes FWandInfo, whose version
    // number decides whether a speaker switch exists.
    if (!GetWandStatus())
        return false;
    // Refused with a reason, so that the caller can tell the user why.
    if (FWandInfo->VersionNumber() <= NoSpeakerToggleFirmware)
        return FailWith(DevUnsupportedByFirmware);
    return WandCommand(WandCmdToggleSpeaker);
}

bool TzSSDTU::SetRfIdWandAutoReadOff()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The auto-read-off command carries all three parameter values as 0.
    return Bracket([](TzSSProtocol& p) { return p.DoSingleWaitCmdParmsDataCmd(WandCmdAutoReadOff, 0, 0, 0); });
}

bool TzSSDTU::SetRfIdWandAutoReadOn(uint8_t AEveryNSecstoPoll)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The seconds value goes into the first parameter byte. Example: 0 is sent as 2, and 10 is
    // sent as 10.
    const uint8_t seconds = AEveryNSecstoPoll == 0 ? 2 : AEveryNSecstoPoll;
    return Bracket(
        [seconds](TzSSProtocol& p) { return p.DoSingleWaitCmdParmsDataCmd(WandCmdAutoReadOn, seconds, 0, 0); });
}

bool TzSSDTU::SetWandDate(const TzDateTime& idt)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // WandDateDigits yields month, day and two-digit year, six characters sent as the data of the
    // set-date command.
    return WandDataCommand(WandCmdSetWandDate, WandDateDigits(idt));
}

bool TzSSDTU::SetWandTime(const TzDateTime& idt)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Hour, minute and second on the 24-hour clock, six characters.
    return WandDataCommand(WandCmdSetWandTime, WandTimeDigits(idt));
}

bool TzSSDTU::SetWandHwId(const std::string& HwId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The identifier text is sent unchanged, with no length or character check here.
    return WandDataCommand(WandCmdSetWandHwId, HwId);
}

bool TzSSDTU::SetWandSwId(const std::string& SwId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandDataCommand(WandCmdSetWandSwId, SwId);
}

bool TzSSDTU::SetAutoDialStr(const std::string& AdStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The wand receives the same 41-character field that the downloader's modem strings use.
    return WandDataCommand(WandCmdSetAutoDialStr, ModemTextField(AdStr));
}

bool TzSSDTU::GetAutoDialStr(std::string& AdStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    if (!Bracket([](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(WandCmdGetAutoDialStr); }))
        return false;
    // A wand without an auto-dial string answers with no dataset or with one
    // of length 0: an empty text, not a malformed reply.
    const TzByteList& reply = FSSProtocol->RcvDataArray();
    // A single byte of value 0 is the length-0 dataset. Both shapes yield an empty AdStr and true,
    // with CommError still 0.
    if (reply.Count() == 0 || (reply.Count() == 1 && reply.Get(0) == 0)) {
        AdStr.clear();
        return true;
    }
    std::string text;
    // A reply that is neither empty nor a readable text fails with the protocol's own code.
    if (!FSSProtocol->GetRecvDataStr(text))
        return FailWith(FSSProtocol->CommError());
    // Trimming control characters drops the trailing carriage return too.
    AdStr = TrimBlanksAndControls(text);
    return true;
}

bool TzSSDTU::ReadMultiRecords(uint8_t WndCmd, bool LetMessagesRun)
{
    // Pending user-interface events run before and after clearing. The clear comes before the
    // exchange, so a failed read leaves WandInfo empty rather than holding the previous records.
    if (LetMessagesRun)
        ProcessMessages();
    FWandInfo->Clear();
    if (LetMessagesRun)
        ProcessMessages();
    if (!Bracket([WndCmd](TzSSProtocol& p) { return p.ReadPenData(WndCmd); }))
        return false;
    // ReadInMultiData parses the multi-part reply into WandInfo and writes its own failure code
    // into FCommError. Its result becomes this method's result.
    return FWandInfo->ReadInMultiData(FSSProtocol->RcvDataArray(), FCommError);
}

bool TzSSDTU::GetWandSchedule()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The schedule read is the only record read that does not let messages run.
    return ReadMultiRecords(WandCmdReadSchedule, false);
}

bool TzSSDTU::GetLastDownLoadWandData()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return ReadMultiRecords(WandCmdLastDownload, true);
}

bool TzSSDTU::GetHistoryWandData()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The wand must prepare its history before the read. If that command fails, nothing is read
    // and WandInfo keeps its earlier content.
    if (!WandCommand(WandCmdPrepareHistory))
        return false;
    return ReadMultiRecords(WandCmdReadHistory, true);
}

// Blocks of up to 12 records: the first record's number and the total as
// one character each, then the records; the same two numbers (low bytes)
// in parameter bytes 1 and 2.
bool TzSSDTU::WriteWandSchedule(const std::vector<std::string>& ischdRecs)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Cleared first so that a list refused by validation reports only its own code, since no
    // bracket runs in that case.
    FCommError = NoCommError;
    if (ischdRecs.empty() || ischdRecs.size() > MaxScheduleRecords)
        return FailWith(StringListRequired);
    for (const std::string& rec : ischdRecs)
        if (rec.size() != ScheduleRecordChars)
            return FailWith(ScheduleRecordLenInvalid);
    // The total goes out as a single byte, both in the block header and in parameter byte 2.
    const auto total = static_cast<uint8_t>(ischdRecs.size() & 0xFF);
    // Example with 30 records: blocks start at 0, 12 and 24 with first numbers 1, 13 and 25. The
    // last block holds 6 records, so it is 2 + 120 characters long.
    for (size_t first = 0; first < ischdRecs.size(); first += ScheduleRecordsPerBlock) {
        const auto firstNumber = static_cast<uint8_t>((first + 1) & 0xFF);
        std::string block{static_cast<char>(firstNumber), static_cast<char>(total)};
        const size_t end = std::min(first + ScheduleRecordsPerBlock, ischdRecs.size());
        for (size_t i = first; i < end; ++i)
            block += ischdRecs[i];
        // The first failed block ends the write with its code. Blocks already sent are not sent
        // again or undone.
        if (!Bracket(
                [&](TzSSProtocol& p) { return p.DoSingleDataCmd(WandCmdWriteSchedule, block, firstNumber, total); }))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- downloader

bool TzSSDTU::DeviceBeep()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The downloader's own signals use the same single-wait path as the wand beeps, differing only
    // in the command byte.
    return WandCommand(WandCmdDeviceBeep);
}

bool TzSSDTU::DeviceErrorBeep()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandCommand(WandCmdDeviceErrorBeep);
}

bool TzSSDTU::DeviceQuadBeep()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandCommand(WandCmdDeviceQuadBeep);
}

bool TzSSDTU::DeviceBuzz()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandCommand(WandCmdDeviceBuzz);
}

bool TzSSDTU::SetDeviceHwId(const std::string& HwId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandDataCommand(WandCmdSetDeviceHwId, HwId);
}

bool TzSSDTU::SetDeviceSwId(const std::string& SwId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WandDataCommand(WandCmdSetDeviceSwId, SwId);
}

bool TzSSDTU::SetDeviceModemDialStr(const std::string& AdStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Example: a Fast Serial downloader passes the status read but fails with OnlyOnModemDtu
    // (1039), and no modem string is sent.
    if (!RequireDeviceType({sdtModem, sdtModemPrinter}, OnlyOnModemDtu))
        return false;
    return WandDataCommand(WandCmdSetModemDialStr, ModemTextField(AdStr));
}

bool TzSSDTU::SetDeviceModemInitStr(const std::string& AdStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    if (!RequireDeviceType({sdtModem, sdtModemPrinter}, OnlyOnModemDtu))
        return false;
    return WandDataCommand(WandCmdSetModemInitStr, ModemTextField(AdStr));
}

bool TzSSDTU::SendDevicePcBtnText(const std::string& AText)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FCommError = NoCommError;
    // Length checks come before the device-status read, so a bad text costs no exchange at all.
    if (AText.empty())
        return FailWith(ZeroPcStringLen);
    if (AText.size() > MaxPcButtonTextChars)
        return FailWith(PcTextTooLong);
    if (!RequireDeviceType({sdtModemPrinter}, OnlyOnModemPrinterDtu))
        return false;
    // The text is sent as it is, without the padding that modem strings get.
    return WandDataCommand(WandCmdPcButtonText, AText);
}

// Character 0 and the first 508 characters; for longer messages then
// character 1 and the rest.
bool TzSSDTU::SendDevicePcMsg(const std::string& AMsg)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FCommError = NoCommError;
    if (AMsg.empty())
        return FailWith(ZeroPcStringLen);
    if (AMsg.size() > MaxPcMessageChars)
        return FailWith(PcMessageTooLong);
    if (!RequireDeviceType({sdtModemPrinter}, OnlyOnModemPrinterDtu))
        return false;
    // Example with 700 characters: the first exchange sends '\0' plus characters 0 to 507, and the
    // second sends '\1' plus the remaining 192 characters. If the first exchange fails, the second
    // is never sent.
    if (!WandDataCommand(WandCmdPcMessage, std::string(1, '\0') + AMsg.substr(0, PcMessagePartChars)))
        return false;
    if (AMsg.size() <= PcMessagePartChars)
        return true;
    return WandDataCommand(WandCmdPcMessage, std::string(1, '\1') + AMsg.substr(PcMessagePartChars));
}

bool TzSSDTU::ReadDownloadMode(TuDtuDeviceDownloadModeType& ADwlMode)
{
    // Preset, so that a failed status read and firmware older than 2.039 both leave
    // dtddmNotSupported.
    ADwlMode = dtddmNotSupported;
    if (!ReadDeviceStatus())
        return false;
    // Older firmware is not an error here: the result is true, CommError stays 0 and the mode
    // stays dtddmNotSupported. SetDeviceDownloadMode fails in the same case.
    if (FSdevInfo->VersionNumber() < DownloadModeFirmware)
        return true;
    if (!Bracket([](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(WandCmdGetDownloadMode); }))
        return false;
    const TzByteList& reply = FSSProtocol->RcvDataArray();
    // The mode is in the second byte of the reply, so a reply shorter than two bytes fails with
    // DevUnexpectedDataLen.
    if (reply.Count() < 2)
        return FailWith(DevUnexpectedDataLen);
    ADwlMode = static_cast<TuDtuDeviceDownloadModeType>(reply.Get(1));
    return true;
}

bool TzSSDTU::GetDeviceDownloadMode(TuDtuDeviceDownloadModeType& ADwlMode)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return ReadDownloadMode(ADwlMode);
}

bool TzSSDTU::GetDeviceDownloadModeStr(std::string& ADwlModeStr, int32_t& ADwlModeIndex)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Outputs are reset first, so any failure leaves an empty text and index 0.
    ADwlModeStr.clear();
    ADwlModeIndex = 0;
    TuDtuDeviceDownloadModeType mode = dtddmNotSupported;
    if (!ReadDownloadMode(mode))
        return false;
    // The index is the numeric value of the mode. The text comes from TuDtuDeviceDownloadMode's
    // table for that value.
    ADwlModeIndex = mode;
    ADwlModeStr = TuDtuDeviceDownloadMode().GetTypeText(mode);
    return true;
}

bool TzSSDTU::SetDeviceDownloadMode(TuDtuDeviceDownloadModeType ADwlMode)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FCommError = NoCommError;
    // dtddmNotSupported is only a read result. It is refused before any exchange.
    if (ADwlMode == dtddmNotSupported)
        return FailWith(DevInvalidValueParm);
    if (!ReadDeviceStatus())
        return false;
    if (FSdevInfo->VersionNumber() < DownloadModeFirmware)
        return FailWith(DevUnsupportedByFirmware);
    // The mode goes out as a single data character holding its numeric value.
    return WandDataCommand(WandCmdSetDownloadMode, std::string(1, static_cast<char>(ADwlMode)));
}

// ---------------------------------------------------------------- buttons

bool TzSSDTU::ReadRomId(std::string& RomId)
{
    RomId.clear();
    if (!Bracket([](TzSSProtocol& p) { return p.DoDeviceRecvWaitCmd(DevCmdReadButtonRom); }))
        return false;
    // Without a proper dataset there is no identifier of the right length.
    std::string text;
    // A dataset that cannot be read as text and an identifier of any length other than 8 both end
    // in InvalidRomIdLen, replacing the protocol's code.
    if (!FSSProtocol->GetRecvDataStr(text) || text.size() != RomIdChars)
        return FailWith(InvalidRomIdLen);
    RomId = text;
    return true;
}

bool TzSSDTU::ReadButtonROMId(std::string& RomId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return ReadRomId(RomId);
}

bool TzSSDTU::ReadRamAndRom(std::string& RomId, std::string& RamID, bool& isARamButton, bool& isAFormattedBtnRAM)
{
    RomId.clear();
    RamID.clear();
    // Every output is reset first, so a failure never leaves values from an earlier read.
    isARamButton = isAFormattedBtnRAM = false;
    if (!ReadRomId(RomId))
        return false;
    // Whether the button has memory is decided from the ROM identifier alone. A button without
    // memory returns true with RamID empty.
    isARamButton = !IsButtonWithoutRam(RomId);
    if (!isARamButton)
        return true;
    if (!Bracket([](TzSSProtocol& p) { return p.DoDeviceRecvWaitCmd(DevCmdReadButtonRam); })) {
        // Kinds 7 and 8 report an unformatted memory as codes 4 or 5; every
        // other failure is one (a read that failed is never taken as data).
        if (!KindWithUnformattedRamCodes(ButtonKindOfRomId(RomId)))
            return false;
        // For kinds 7 and 8, codes 4 and 5 return true with RamID empty and isAFormattedBtnRAM
        // false. CommError still holds 4 or 5, so a caller can tell this case apart from a read
        // with data.
        for (TzCommError code : UnformattedRamReadCodes)
            if (FCommError == code)
                return true;
        return false;
    }
    // Fills RamID and the formatted flag from the reply of the memory read.
    FSSProtocol->GetRecvBtnRAMDataStr(RamID, isAFormattedBtnRAM);
    return true;
}

bool TzSSDTU::ReadButtonRAMandROM(std::string& RomId, std::string& RamID, bool& isARamButton, bool& isAFormattedBtnRAM)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return ReadRamAndRom(RomId, RamID, isARamButton, isAFormattedBtnRAM);
}

bool TzSSDTU::ReadButtonId(std::string& BtnId)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    std::string romId, ram;
    bool hasRam = false, formatted = false;
    if (!ReadRamAndRom(romId, ram, hasRam, formatted))
        return false;
    // The parking meter mode setting of this object changes how the identifier text is built from
    // the ROM and memory contents.
    BtnId = ButtonIdText(romId, ram, formatted, FLinkSettings.ParkingMeterMode);
    return true;
}

bool TzSSDTU::ReadButtonInfo(std::string& RomId, std::string& HexRomId, std::string& RAmId, std::string& RamIDDesc,
                             std::string& BtnId, bool& isARamButton, bool& isAFormattedBtnRAM)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Cleared first so that a failed read leaves these empty. RomId and RAmId are reset inside
    // ReadRamAndRom.
    HexRomId.clear();
    RamIDDesc.clear();
    if (!ReadRamAndRom(RomId, RAmId, isARamButton, isAFormattedBtnRAM))
        return false;
    HexRomId = RomIdToHex(RomId);
    RamIDDesc = ButtonDescriptionLine(RomId, RAmId, isAFormattedBtnRAM, FLinkSettings.ParkingMeterMode);
    BtnId = ButtonIdText(RomId, RAmId, isAFormattedBtnRAM, FLinkSettings.ParkingMeterMode);
    return true;
}

bool TzSSDTU::ReadButtonInfoList(std::string& RomId, std::string& HexRomId, std::string& RAmId,
                                 std::vector<std::string>& RamIDDescList, std::vector<std::string>& RamIdValList,
                                 std::string& BtnId, bool& isARamButton, bool& isAFormattedBtnRAM)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    HexRomId.clear();
    RamIDDescList.clear();
    if (!ReadRamAndRom(RomId, RAmId, isARamButton, isAFormattedBtnRAM))
        return false;
    HexRomId = RomIdToHex(RomId);
    BtnId = ButtonIdText(RomId, RAmId, isAFormattedBtnRAM, FLinkSettings.ParkingMeterMode);
    // Both lists are filled from the same memory contents: values into RamIdValList and
    // descriptions into RamIDDescList.
    ButtonDataToLists(RomId, RAmId, isAFormattedBtnRAM, RamIdValList, RamIDDescList, FLinkSettings.ParkingMeterMode);
    return true;
}

// The button must have memory, and enough of it for its kind. One write
// carries at most one data dataset (510 bytes): a longer text is refused
// like one the button cannot hold, instead of failing inside the link.
bool TzSSDTU::WriteButton(const std::string& Encoded)
{
    // Every write first reads the ROM identifier, which decides whether the button has memory and
    // of which kind.
    std::string romId;
    if (!ReadRomId(romId))
        return false;
    if (IsButtonWithoutRam(romId))
        return FailWith(ButtonHasNoRam);
    // Example: 129 encoded bytes take 5 pages, too many for kind 4 with its 4 pages. On kind 5 the
    // page limit allows 512 bytes, but the dataset limit refuses anything above MaxUDPDataCount.
    const size_t maxPages = MaxButtonPages(ButtonKindOfRomId(romId));
    if (maxPages != 0 && ButtonPages(Encoded.size()) > maxPages)
        return FailWith(ButtonRamCapacityExceeded);
    if (Encoded.size() > static_cast<size_t>(MaxUDPDataCount))
        return FailWith(ButtonRamCapacityExceeded);
    // Encoded is captured by reference and stays alive for the whole bracketed exchange.
    return Bracket([&Encoded](TzSSProtocol& p) { return p.DoDeviceDataCmd(DevCmdWriteButton, Encoded); });
}

bool TzSSDTU::WriteQWBDescButton(const std::string& DescStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Encoding happens under the lock but before any exchange. A failed ROM read or capacity check
    // leaves the button untouched.
    return WriteButton(EncodeQWBDescButton(DescStr));
}

bool TzSSDTU::WriteQWBCommandButton(QwbCmdBtnTypes inCmdBtnType)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FCommError = NoCommError;
    // cbtUnknown is refused before the ROM identifier is read, so nothing reaches the device.
    if (inCmdBtnType == cbtUnknown)
        return FailWith(InvalidCommandButton);
    return WriteButton(EncodeQWBCommandButton(inCmdBtnType));
}

bool TzSSDTU::WriteQWBCustomCommandButton(const std::string& UserString)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return WriteButton(EncodeQWBCustomCommandButton(UserString));
}

bool TzSSDTU::WriteQWBDeviceCommandButton(QwbDevCmdBtnTypes inDevCmdBtnType, const std::string& CmdStr)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Encoded first: an unknown type raises before anything is sent.
    const std::string encoded = EncodeQWBDeviceCommandButton(inDevCmdBtnType, CmdStr);
    return WriteButton(encoded);
}

// ---------------------------------------------------------------- modem line

void TzSSDTU::TapiSetup(const std::string& SelectedDeviceStr, TzProgressLabel* InSelectedDeviceLb,
                        TzProgressLabel* InDialOrAnswerLb, TzProgressLabel* InStatusMsgLb,
                        TzDtuTapiDevice::TNotifyEvent InOnTapiConnectionMade,
                        TzDtuTapiDevice::TNotifyEvent InOnTapiConnectionFailed,
                        TzDtuTapiDevice::TNotifyEvent InOnTapiActivity, TzDtuTapiDevice::TNotifyEvent InOnTapiStartCall,
                        TzDtuTapiDevice::TNotifyEvent InOnTapiEndCall,
                        TzDtuTapiDevice::TNotifyEvent InOnTapiStartWaitingForCall)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The callbacks and progress labels are handed to the modem device before the bracket start
    // and before the device is opened, so they are in place for its first events.
    TzDtuTapiDevice& tapi = *FDtuTapiDevice;
    tapi.SetTapiSelectedDevice(SelectedDeviceStr);
    tapi.SelectedDeviceLb = InSelectedDeviceLb;
    tapi.DialOrAnswerLb = InDialOrAnswerLb;
    tapi.StatusMsgLb = InStatusMsgLb;
    tapi.OnTapiConnectionMade = std::move(InOnTapiConnectionMade);
    tapi.OnTapiConnectionFailed = std::move(InOnTapiConnectionFailed);
    tapi.OnTapiActivity = std::move(InOnTapiActivity);
    tapi.OnTapiStartCall = std::move(InOnTapiStartCall);
    tapi.OnTapiEndCall = std::move(InOnTapiEndCall);
    tapi.OnTapiStartWaitingForCall = std::move(InOnTapiStartWaitingForCall);
    BracketStart();
    tapi.OpenTapiDevice();
}

std::string TzSSDTU::TapiGetSelectedDevice()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return FDtuTapiDevice->TapiSelectedDevice();
}

std::string TzSSDTU::TapiSelectDevice()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return FDtuTapiDevice->SelectDevice();
}

bool TzSSDTU::TapiShowConfig()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return FDtuTapiDevice->ShowConfig();
}

bool TzSSDTU::TapiEditConfig()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return FDtuTapiDevice->EditConfig();
}

bool TzSSDTU::TapiSetConfigFromRegistry(const std::string& RegConfigPath)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return FDtuTapiDevice->SetConfigFromRegistry(RegConfigPath);
}

void TzSSDTU::TapiSetAnswerVars(uint8_t InAnswerOnRing)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FDtuTapiDevice->SetAnswerOnRing(InAnswerOnRing);
}

void TzSSDTU::TapiSetDialVars(uint16_t InMaxAttempts, uint16_t InRetryWait)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FDtuTapiDevice->SetMaxAttempts(InMaxAttempts);
    FDtuTapiDevice->SetRetryWait(InRetryWait);
}

void TzSSDTU::TapiClose()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Closing the line does not reset CommError or the abort flag.
    FDtuTapiDevice->Close();
}

void TzSSDTU::TapiAutoAnswer()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Resets CommError and lowers the abort flag before waiting for a call, so an abort raised
    // earlier does not end the new session.
    BracketStart();
    FDtuTapiDevice->AutoAnswer();
}

void TzSSDTU::TapiDial(const std::string& ANumber)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    BracketStart();
    FDtuTapiDevice->Dial(ANumber);
}

void TzSSDTU::TapiCancelCall()
{
    // BracketStart lowers the abort flag, and the next line raises it again. The running exchange
    // therefore sees an abort, and the display ends at "Communications Ended".
    BracketStart();
    FUserAbort->SetAborted(true);
    FDtuTapiDevice->CancelCall();
    FDTUDisplay->ShowCommunicationsEnded();
}

bool TzSSDTU::TapiConnected() const
{
    // This getter and the two below take no lock and only read the modem device's state.
    return FDtuTapiDevice->Connected();
}

uint32_t TzSSDTU::TapiConnectedBPSRate() const
{
    return FDtuTapiDevice->BPSRate();
}

bool TzSSDTU::TapiIdle() const
{
    return FDtuTapiDevice->IsIdle();
}

} // namespace krt
