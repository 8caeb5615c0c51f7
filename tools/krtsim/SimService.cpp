// The simulated firmware's service commands: identifiers, modem and printer
// texts, the download mode, schedules, the history read, the auto-read
// switch, and the 1-Wire button reader (device commands 7, 8 and 13).

#include <cstdlib>

#include "SimFirmware.h"

namespace krt::sim {

namespace {

// Wand commands handled by ExecuteServiceWandCommand; a value not listed here falls through to its
// default and yields nullopt.
enum : uint8_t {
    CmdReadSchedule = 10,
    CmdPrepareHistory = 12,
    CmdSetWandSwId = 15,
    CmdSetWandHwId = 16,
    CmdAutoReadOff = 229,
    CmdAutoReadOn = 230,
    CmdWriteSchedule = 238,
    CmdSetAutoDialStr = 249,
    CmdGetAutoDialStr = 250,
    CmdReadHistory = 254,
};

// Downloader commands handled by ExecuteServiceDownloaderCommand; any other value there returns
// nullopt, so the caller can try another handler.
enum : uint8_t {
    CmdGetDownloadMode = 148,
    CmdSetDownloadMode = 149,
    CmdSetModemDialStr = 151,
    CmdSetModemInitStr = 152,
    CmdSetDeviceSwId = 153,
    CmdSetDeviceHwId = 154,
    CmdPcButtonText = 159,
    CmdPcMessage = 160,
};

// Device commands for the button reader; ExecuteButtonCommand answers any other device command
// with FwErrFunctionNotAvailable.
enum : uint8_t { DevCmdReadButtonRam = 7, DevCmdWriteButton = 8, DevCmdReadButtonRom = 13 };

// Each schedule record is exactly this many bytes; WriteScheduleBlock rejects blocks whose payload
// after the two header bytes is not a whole multiple.
constexpr size_t ScheduleRecordSize = 20;
// Used only to count pages for the transcript: 32 bytes is 1 page, 33 bytes is 2.
constexpr size_t ButtonPageSize = 32;
// The first version that knows the download mode commands.
constexpr double DownloadModeFirmware = 2.039;

// The text of a device-command-4 data dataset: what follows the wand command byte.
Bytes DataText(const DecodedCommand& cmd)
{
    // The size check keeps begin() + 1 from running past an empty vector; data of zero or one byte
    // gives an empty text.
    return Bytes(cmd.data.size() > 1 ? cmd.data.begin() + 1 : cmd.data.end(), cmd.data.end());
}

// Truncates to width characters and never pads; for example, a 10-byte software ID is stored as
// its first 8 bytes.
std::string Fit(const Bytes& text, size_t width)
{
    std::string s(text.begin(), text.end());
    if (s.size() > width)
        s.resize(width);
    return s;
}

// Family codes 01 and 02: a ROM identifier and nothing else.
bool HasNoMemory(const ButtonSpec& b)
{
    // Only the first ROM byte is checked; such buttons refuse the RAM read and write commands with
    // FwErrFunctionNotAvailable.
    return b.rom[0] == 0x01 || b.rom[0] == 0x02;
}

} // namespace

// A version string strtod cannot parse reads as 0, so every gated command is then refused.
bool SimFirmware::FirmwareAtLeast(double version) const
{
    // Compared in the precision the host keeps versions in.
    return static_cast<float>(std::strtod(downloader_.version.c_str(), nullptr)) >= static_cast<float>(version);
}

std::optional<CommandResult> SimFirmware::ExecuteServiceDownloaderCommand(const DecodedCommand& cmd)
{
    // Built for every command, including those that ignore it, since several cases share it.
    const Bytes text = DataText(cmd);
    switch (cmd.wandCommand) {
    case CmdGetDownloadMode:
        return DownloadMode(cmd, false);
    case CmdSetDownloadMode:
        return DownloadMode(cmd, true);
    case CmdSetModemDialStr:
    case CmdSetModemInitStr: {
        // Modem strings are accepted only when ModemModel() is true; otherwise nothing is stored.
        if (!ModemModel())
            return ErrorReply(FwErrFunctionNotAvailable);
        // Slot 0 holds the dial string and slot 1 the init string.
        const size_t which = cmd.wandCommand == CmdSetModemDialStr ? 0 : 1;
        // resize keeps whatever is already stored and only guarantees both slots exist before the
        // indexed write.
        downloader_.modemStrings.resize(2);
        // The stored string is cut to 100 characters, but the transcript below records the full
        // received text.
        downloader_.modemStrings[which] = Fit(text, 100);
        transcript_.Write(
            {{"event", "modemStringSet"}, {"which", which == 0 ? "dial" : "init"}, {"text", BytesAsText(text)}});
        return CommandResult{};
    }
    case CmdSetDeviceSwId:
    case CmdSetDeviceHwId: {
        const bool software = cmd.wandCommand == CmdSetDeviceSwId;
        (software ? downloader_.softwareId : downloader_.hardwareId) = Fit(text, software ? 8 : 6);
        transcript_.Write({{"event", "idSet"},
                           {"target", "downloader"},
                           {"part", software ? "software" : "hardware"},
                           {"text", BytesAsText(text)}});
        return CommandResult{};
    }
    case CmdPcButtonText:
        if (!PrinterModel())
            return ErrorReply(FwErrFunctionNotAvailable);
        transcript_.Write({{"event", "printerText"}, {"length", text.size()}, {"text", BytesAsText(text)}});
        return CommandResult{};
    case CmdPcMessage: {
        if (!PrinterModel())
            return ErrorReply(FwErrFunctionNotAvailable);
        // The first byte is a part number that must be 0 or 1; an empty text is rejected before it
        // is read.
        if (text.empty() || text[0] > 1)
            return ErrorReply(FwErrBadParameter);
        // The message body is everything after the part byte and may be empty.
        const Bytes body(text.begin() + 1, text.end());
        transcript_.Write(
            {{"event", "pcMessage"}, {"part", text[0]}, {"length", body.size()}, {"text", BytesAsText(body)}});
        return CommandResult{};
    }
    default:
        return std::nullopt;
    }
}

CommandResult SimFirmware::DownloadMode(const DecodedCommand& cmd, bool set)
{
    if (!FirmwareAtLeast(DownloadModeFirmware))
        return ErrorReply(FwErrFunctionNotAvailable);
    // A get returns the current mode as a one-byte dataset; it still requires the firmware version
    // check above.
    if (!set)
        return DatasetReply(Bytes{downloader_.downloadMode});
    const Bytes text = DataText(cmd);
    // A set needs exactly one byte in the range 1 to 3; for example, a two-byte text or a 0 is a
    // bad parameter and leaves the mode unchanged.
    if (text.size() != 1 || text[0] < 1 || text[0] > 3)
        return ErrorReply(FwErrBadParameter);
    downloader_.downloadMode = text[0];
    transcript_.Write({{"event", "downloadModeSet"}, {"mode", text[0]}});
    return CommandResult{};
}

std::optional<CommandResult> SimFirmware::ExecuteServiceWandCommand(const DecodedCommand& cmd)
{
    WandState& w = *wand_;
    const Bytes text = DataText(cmd);
    switch (cmd.wandCommand) {
    case CmdSetWandSwId:
    case CmdSetWandHwId: {
        const bool software = cmd.wandCommand == CmdSetWandSwId;
        (software ? w.spec.softwareId : w.spec.hardwareId) = Fit(text, software ? 8 : 6);
        transcript_.Write({{"event", "idSet"},
                           {"target", "wand"},
                           {"part", software ? "software" : "hardware"},
                           {"text", BytesAsText(text)}});
        return CommandResult{};
    }
    case CmdAutoReadOff:
    case CmdAutoReadOn:
        transcript_.Write(
            {{"event", "autoRead"}, {"on", cmd.wandCommand == CmdAutoReadOn}, {"intervalSec", cmd.params[0]}});
        return CommandResult{};
    case CmdSetAutoDialStr:
        w.spec.autoDialStr = Fit(text, 100);
        transcript_.Write({{"event", "autoDialSet"}, {"text", BytesAsText(text)}});
        return CommandResult{};
    case CmdGetAutoDialStr:
        // Returns the string stored by CmdSetAutoDialStr, already cut to 100 characters.
        return DatasetReply(Bytes(w.spec.autoDialStr.begin(), w.spec.autoDialStr.end()));
    case CmdWriteSchedule:
        return WriteScheduleBlock(cmd);
    case CmdReadSchedule:
        return ReadSchedule();
    case CmdPrepareHistory:
        // Arms ReadHistory for exactly one read.
        w.historyRequested = true;
        transcript_.Write({{"event", "historyPrepared"}});
        return CommandResult{};
    case CmdReadHistory:
        return ReadHistory();
    default:
        return std::nullopt;
    }
}

// One block: first record number, total, then whole 20-character records,
// continuing where the last block ended (a block starting at 1 starts over).
CommandResult SimFirmware::WriteScheduleBlock(const DecodedCommand& cmd)
{
    WandState& w = *wand_;
    const Bytes text = DataText(cmd);
    // At least one full record is required: 22 bytes gives 1 record, 62 gives 3, and 30 is
    // rejected.
    if (text.size() < 2 + ScheduleRecordSize || (text.size() - 2) % ScheduleRecordSize != 0)
        return ErrorReply(FwErrBadParameter);
    const size_t first = text[0] == 0 ? 256 : text[0]; // 256 records: the total's low byte is 0
    const size_t total = text[1] == 0 ? 256 : text[1];
    const size_t records = (text.size() - 2) / ScheduleRecordSize;
    // The clear happens before the continuity check, so a block starting at 1 empties the stored
    // schedule even when the check below then rejects it.
    if (first == 1)
        w.schedule.clear();
    // Blocks must follow on without gaps or overlap: with 3 records stored, the next block must
    // start at 4, and with total 5 it may carry at most 2 records.
    if (first != w.schedule.size() + 1 || first + records - 1 > total)
        return ErrorReply(FwErrBadParameter);
    for (size_t i = 0; i < records; ++i) {
        const auto at = text.begin() + 2 + static_cast<long>(i * ScheduleRecordSize);
        w.schedule.emplace_back(at, at + ScheduleRecordSize);
    }
    // Complete only when the stored count matches this block's total; the flag set below is not
    // cleared again here.
    const bool complete = w.schedule.size() == total;
    if (complete)
        w.spec.modeFlags |= 0x01; // schedule available
    transcript_.Write({{"event", "scheduleBlock"},
                       {"first", first},
                       {"total", total},
                       {"records", records},
                       {"params", {cmd.params[0], cmd.params[1], cmd.params[2]}},
                       {"complete", complete}});
    return CommandResult{};
}

// The stored schedule as the record block of a record read: each 20-character
// record followed by one zero byte.
CommandResult SimFirmware::ReadSchedule() const
{
    std::vector<WandRecord> records;
    for (const Bytes& s : wand_->schedule) {
        // Zero-initialised, so any bytes of the record beyond the 20 copied stay zero.
        WandRecord r{};
        std::copy(s.begin(), s.end(), r.begin());
        records.push_back(r);
    }
    return ReadRecords(records);
}

// Every record the wand still remembers: those cleared last, then the current ones.
CommandResult SimFirmware::ReadHistory()
{
    WandState& w = *wand_;
    // A read without a preceding CmdPrepareHistory fails, and each prepare allows only one read.
    if (!w.historyRequested)
        return ErrorReply(FwErrBadParameter);
    w.historyRequested = false;
    // Records cleared earlier come first, followed by those the wand currently holds.
    std::vector<WandRecord> records = w.lastCleared;
    records.insert(records.end(), w.spec.records.begin(), w.spec.records.end());
    return ReadRecords(records);
}

CommandResult SimFirmware::ExecuteButtonCommand(const DecodedCommand& cmd)
{
    // With no button placed, every button command fails before the device command is examined.
    if (!button_)
        return ErrorReply(FwErrNoWandOrButton);
    ButtonSpec& b = *button_;
    switch (cmd.deviceCommand) {
    case DevCmdReadButtonRom:
        return DatasetReply(b.rom);
    case DevCmdReadButtonRam:
        if (HasNoMemory(b))
            return ErrorReply(FwErrFunctionNotAvailable);
        // A ramError set in the scenario is returned as the error code on every RAM read until a
        // write clears it.
        if (b.ramError != 0)
            return ErrorReply(b.ramError);
        // An unformatted button answers success with no data at all, which differs from an empty
        // dataset.
        if (!b.formatted)
            return CommandResult{}; // no dataset
        return DatasetReply(b.ram);
    case DevCmdWriteButton: {
        if (HasNoMemory(b))
            return ErrorReply(FwErrFunctionNotAvailable);
        // A write replaces the whole RAM rather than patching it, marks the button formatted and
        // clears any injected RAM error.
        b.ram = cmd.data;
        b.formatted = true;
        b.ramError = 0;
        const size_t pages = cmd.data.empty() ? 1 : (cmd.data.size() - 1) / ButtonPageSize + 1;
        transcript_.Write({{"event", "buttonWritten"},
                           {"button", b.name},
                           {"length", cmd.data.size()},
                           {"pages", pages},
                           {"dataHex", ToHex(cmd.data)},
                           {"text", BytesAsText(cmd.data)}});
        return CommandResult{};
    }
    default:
        return ErrorReply(FwErrFunctionNotAvailable);
    }
}

void SimFirmware::PlaceButton(const ButtonSpec& button)
{
    // Replaces any button already present without writing a removal event for it.
    button_ = button;
    transcript_.Write({{"event", "buttonPlaced"}, {"button", button.name}, {"rom", ToHex(button.rom)}});
}

void SimFirmware::RemoveButton()
{
    // Removing when nothing is placed writes no event.
    if (!button_)
        return;
    transcript_.Write({{"event", "buttonRemoved"}, {"button", button_->name}});
    button_.reset();
}

} // namespace krt::sim
