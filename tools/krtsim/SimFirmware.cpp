/*
 * Answers each decoded command frame the way the downloader firmware would, holding the placed
 * wand and the downloader's own status in memory. Execute routes a frame to the button path, the
 * downloader path or the wand path; the latter two first try a service hook and use its result
 * when it gives one. The placed wand keeps its spec, its start and end pointers, the records taken
 * out by the last clear, and its clock as a value anchored to a steady-clock moment. Downloads,
 * clears and end-of-session commands are counted, and each change is written to the transcript.
 * Wand commands, WandNow and SetWandClock need a placed wand, which PlaceWand supplies.
 */
#include "SimFirmware.h"

#include <algorithm>
#include <cstdio>

namespace krt::sim {

namespace {

// Wand command numbers the firmware knows.
enum : uint8_t {
    CmdSetWandTime = 13,
    CmdSetWandDate = 14,
    CmdToggleSpeaker = 32,
    CmdReadWandData = 11,
    CmdLastDownload = 253,
    CmdWandStatistics = 244,
    CmdClearWand = 247,
    CmdQuadBeep = 251,
    CmdBeep = 252,
    CmdWandStatus = 255,
};

// Downloader command numbers (answered with or without a wand).
enum : uint8_t {
    CmdDownloaderStatus = 150,
    CmdDeviceBeep = 155,
    CmdDeviceErrorBeep = 156,
    CmdDeviceQuadBeep = 157,
    CmdDeviceBuzz = 158,
    CmdEndSession = 161,
};

// Device commands of the button reads and writes.
bool IsButtonCommand(uint8_t deviceCommand)
{
    // Device commands 7, 8 and 13 go to the button path whatever their wand command byte is.
    return deviceCommand == 7 || deviceCommand == 8 || deviceCommand == 13;
}
bool IsDownloaderCommand(uint8_t wandCommand)
{
    // The range also holds numbers with no case below, such as 148 and 149; unless the service
    // hook answers them, they get FwErrFunctionNotAvailable.
    return wandCommand >= 148 && wandCommand <= 161;
}

// Pads with spaces or cuts to exactly `width` bytes, so the fields keep their fixed offsets:
// "2.04" at width 5 gives "2.04 ".
void PutText(Bytes& out, const std::string& text, size_t width)
{
    std::string s = text;
    s.resize(width, ' ');
    out.insert(out.end(), s.begin(), s.end());
}
// Low byte first: 0x1234 is sent as 34 12.
void PutLe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// High byte first, as the statistics counters need: 0x00012C00 is sent as 00 01 2C 00.
void PutBe32(Bytes& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Six decimal digits as three two-digit numbers.
std::optional<std::array<int, 3>> SixDigits(const Bytes& text)
{
    // "133005" gives {13, 30, 5}. Any other length or any non-digit byte gives nullopt.
    if (text.size() != 6)
        return std::nullopt;
    for (uint8_t c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    auto pair = [&](int i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    return std::array<int, 3>{pair(0), pair(2), pair(4)};
}

} // namespace

SimFirmware::SimFirmware(const DownloaderSpec& downloader, Transcript& transcript)
    : downloader_(downloader), transcript_(transcript)
{}

CommandResult SimFirmware::Execute(const DecodedCommand& cmd)
{
    // Button commands are checked first, so a frame with device command 7 never reaches the wand
    // routing even if its wand command is in the downloader range.
    if (IsButtonCommand(cmd.deviceCommand))
        return ExecuteButtonCommand(cmd);
    if (IsDownloaderCommand(cmd.wandCommand)) {
        if (auto service = ExecuteServiceDownloaderCommand(cmd))
            return *service;
        return ExecuteDownloaderCommand(cmd);
    }
    // Downloader commands are answered above with or without a wand; every other command needs
    // one.
    if (!wand_)
        return ErrorReply(FwErrNoWandOrButton);
    if (auto service = ExecuteServiceWandCommand(cmd))
        return *service;
    return ExecuteWandCommand(cmd);
}

CommandResult SimFirmware::ExecuteDownloaderCommand(const DecodedCommand& cmd)
{
    switch (cmd.wandCommand) {
    case CmdDownloaderStatus:
        return DatasetReply(DownloaderStatus());
    case CmdDeviceBeep:
    case CmdDeviceErrorBeep:
    case CmdDeviceQuadBeep:
    case CmdDeviceBuzz:
        transcript_.Write({{"event", "beep"}, {"command", cmd.wandCommand}, {"source", "downloader"}});
        // The beeps leave only a transcript event and give the default empty result.
        return {};
    case CmdEndSession:
        return EndSession();
    default:
        return ErrorReply(FwErrFunctionNotAvailable);
    }
}

CommandResult SimFirmware::ExecuteWandCommand(const DecodedCommand& cmd)
{
    switch (cmd.wandCommand) {
    case CmdWandStatus:
        return DatasetReply(WandStatus());
    case CmdWandStatistics:
        return DatasetReply(WandStatistics());
    case CmdReadWandData:
        return ReadRecords(wand_->spec.records);
    case CmdLastDownload:
        // lastCleared holds what the last clear took out, and is empty until the first clear.
        return ReadRecords(wand_->lastCleared);
    case CmdClearWand:
        return ClearRecords();
    case CmdSetWandDate:
        return SetClockPart(cmd, true);
    case CmdSetWandTime:
        return SetClockPart(cmd, false);
    case CmdBeep:
    case CmdQuadBeep:
    case CmdToggleSpeaker:
        transcript_.Write({{"event", "beep"}, {"command", cmd.wandCommand}, {"source", "wand"}});
        return {};
    default:
        return ErrorReply(FwErrFunctionNotAvailable);
    }
}

// Status, statistics and records in one reply, each announced by a flag bit.
CommandResult SimFirmware::ReadRecords(const std::vector<WandRecord>& records) const
{
    CommandResult r;
    // One bit for each part that follows: status, statistics and records.
    r.flags = 1 | 2 | 4;
    r.datasets = LengthPrefixed(WandStatus());
    Bytes stats = LengthPrefixed(WandStatistics());
    r.datasets.insert(r.datasets.end(), stats.begin(), stats.end());
    // The count of raw records, little-endian, comes before the 21-byte records themselves.
    PutLe16(r.datasets, static_cast<uint16_t>(records.size()));
    for (const WandRecord& rec : records)
        r.datasets.insert(r.datasets.end(), rec.begin(), rec.end());
    return r;
}

void SimFirmware::ReplyAcknowledged(const DecodedCommand& cmd, const CommandResult& result)
{
    // Only a successful read of the wand data with device command 1 counts as a download. The wand
    // may already be gone when the ACK arrives, hence the empty name.
    if (cmd.deviceCommand != 1 || cmd.wandCommand != CmdReadWandData || result.error != 0)
        return;
    ++downloads_;
    transcript_.Write({{"event", "download"}, {"wand", wand_ ? wand_->spec.name : ""}, {"count", downloads_}});
}

CommandResult SimFirmware::ClearRecords()
{
    WandState& w = *wand_;
    // The count is taken before the records are moved out.
    const size_t cleared = w.spec.records.size();
    w.lastCleared = std::move(w.spec.records);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    w.spec.records.clear();
    // No entries remain, so no half-filled first record remains either.
    w.spec.startHalf = false;
    // Setting start equal to end marks the memory as empty while keeping the position where the
    // next record goes.
    w.startPointer = w.endPointer;
    ++clears_;
    transcript_.Write({{"event", "wandCleared"}, {"wand", w.spec.name}, {"records", cleared}, {"count", clears_}});
    return {};
}

// Command 14 carries MMDDYY, command 13 HHMMSS, each after the wand command
// byte of the data dataset. The other half of the clock is kept.
CommandResult SimFirmware::SetClockPart(const DecodedCommand& cmd, bool datePart)
{
    // The first data byte is the wand command, so the digits start after it. With one byte or none
    // the text is empty and is rejected.
    const Bytes text(cmd.data.size() > 1 ? cmd.data.begin() + 1 : cmd.data.end(), cmd.data.end());
    const std::string shown = BytesAsText(text);
    auto digits = SixDigits(text);
    const WandSeconds now = WandNow();
    // Midnight of the current wand day: at now = 90061 (day 1, 01:01:01) dayStart is 86400.
    const WandSeconds dayStart = now - now % 86400;
    std::optional<WandSeconds> updated;
    if (digits && datePart) {
        const int yy = (*digits)[2];
        char iso[32];
        // A two-digit year below 70 becomes 20yy, any other 19yy. So "031524" is read as
        // 2024-03-15, and the time of day is carried over by adding now - dayStart.
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d 00:00:00", yy < 70 ? 2000 + yy : 1900 + yy, (*digits)[0],
                      (*digits)[1]);
        if (auto day = ParseWandTime(iso))
            updated = *day + (now - dayStart);
    } else if (digits && (*digits)[0] < 24 && (*digits)[1] < 60 && (*digits)[2] < 60) {
        // "133005" gives dayStart + 48605. "235960" is rejected because the seconds reach 60.
        updated = dayStart + (*digits)[0] * 3600 + (*digits)[1] * 60 + (*digits)[2];
    }
    const char* part = datePart ? "date" : "time";
    if (!updated) {
        transcript_.Write({{"event", "clockRejected"}, {"part", part}, {"text", shown}});
        return ErrorReply(FwErrBadParameter);
    }
    SetWandClock(*updated);
    transcript_.Write({{"event", "clockSet"}, {"part", part}, {"text", shown}, {"clock", FormatWandTime(*updated)}});
    return {};
}

CommandResult SimFirmware::EndSession()
{
    ++endSessions_;
    // Only the types whose status byte 21 is the end-session flag latch it;
    // for the modem types that byte starts the modem strings.
    const bool flagByte = downloader_.type != 1 && downloader_.type != 3 && downloader_.type != 4;
    if (downloader_.latchEndSession && flagByte)
        downloader_.endSessionFlag = 2;
    // The flag is logged as it now stands, which stays unchanged for the modem and collector types
    // or when latching is off.
    transcript_.Write({{"event", "endSession"}, {"count", endSessions_}, {"flag", downloader_.endSessionFlag}});
    return {};
}

void SimFirmware::PlaceWand(const WandSpec& spec)
{
    WandState w;
    w.spec = spec;
    w.startPointer = spec.startPointer.value_or(0);
    // Without an explicit end, the end is start plus the raw record count, wrapped at the memory
    // size: start 3990 with 20 records in 4000 gives 10.
    w.endPointer =
        spec.endPointer.value_or(static_cast<uint16_t>((w.startPointer + spec.records.size()) % spec.memorySize));
    wand_ = std::move(w);
    // Runs after wand_ is assigned, because SetWandClock writes into the placed wand.
    SetWandClock(spec.clock.value_or(LocalClockAsWandSeconds() + spec.clockOffsetSec));
    transcript_.Write({{"event", "wandPlaced"},
                       {"wand", spec.name},
                       {"records", spec.records.size()},
                       {"clock", FormatWandTime(WandNow())}});
    WriteWandContent();
}

void SimFirmware::WriteWandContent() const
{
    nlohmann::json records = nlohmann::json::array();
    if (wand_) {
        for (const WandRecord& r : wand_->spec.records) {
            // The first four record bytes are the record's moment in wand seconds, little-endian.
            const uint32_t moment = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
            nlohmann::json record = {{"hex", ToHex(r)}, {"time", FormatWandTime(moment)}};
            // The button text of a normal-mode record; ROM ids and packed ID-only
            // records have none that could be shown.
            std::string text(r.begin() + 4, r.begin() + 16);
            if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
                // Trailing spaces are dropped. An all-space text becomes empty, because npos + 1
                // wraps to 0.
                text.erase(text.find_last_not_of(' ') + 1);
                record["text"] = text;
            }
            records.push_back(std::move(record));
        }
    }
    transcript_.Write(
        {{"event", "wandContent"}, {"wand", wand_ ? wand_->spec.name : ""}, {"records", std::move(records)}});
}

void SimFirmware::RemoveWand()
{
    if (!wand_)
        return;
    transcript_.Write({{"event", "wandRemoved"}, {"wand", wand_->spec.name}});
    wand_.reset();
    // Taking the wand out starts a new session.
    const bool flagByte = downloader_.type != 1 && downloader_.type != 3 && downloader_.type != 4;
    if (downloader_.latchEndSession && flagByte)
        downloader_.endSessionFlag = 0;
}

WandSeconds SimFirmware::WandNow() const
{
    using namespace std::chrono;
    // Whole steady-clock seconds since the last set are added, so changes to the computer's wall
    // clock do not move the wand clock.
    return wand_->clockAtBase + duration_cast<seconds>(steady_clock::now() - wand_->base).count();
}

void SimFirmware::SetWandClock(WandSeconds value)
{
    wand_->clockAtBase = value;
    wand_->base = std::chrono::steady_clock::now();
}

Bytes SimFirmware::DownloaderStatus() const
{
    const DownloaderSpec& d = downloader_;
    // Type byte, then 6 + 8 + 5 text bytes. Whatever follows starts at byte 21 and depends on the
    // type.
    Bytes out{d.type};
    PutText(out, d.hardwareId, 6);
    PutText(out, d.softwareId, 8);
    PutText(out, d.version, 5);
    if (d.type == 1 || d.type == 3) {
        // Each modem string is sent with its own length byte.
        for (const std::string& s : d.modemStrings) {
            Bytes text(s.begin(), s.end());
            Bytes entry = LengthPrefixed(text);
            out.insert(out.end(), entry.begin(), entry.end());
        }
    } else if (d.type == 4) {
        // The collector adds 10 bytes: full flag, wand count, then start and end bank with their
        // locations.
        out.push_back(d.collectorFull);
        PutLe16(out, d.wandsDownloaded);
        out.push_back(d.startBank);
        PutLe16(out, d.startLocation);
        out.push_back(d.endBank);
        PutLe16(out, d.endLocation);
    } else {
        out.push_back(d.endSessionFlag);
    }
    return out;
}

// The 43 bytes after the status length byte.
Bytes SimFirmware::WandStatus() const
{
    const WandSpec& s = wand_->spec;
    Bytes out;
    // 6 + 8 + 4 + 4 + 1 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 2 + 2 + 5 bytes make up the 43.
    PutText(out, s.hardwareId, 6);
    PutText(out, s.softwareId, 8);
    // The live wand clock is cut to 32 bits for the wire.
    PutLe32(out, static_cast<uint32_t>(WandNow()));
    PutLe32(out, s.interval);
    out.push_back(s.modeFlags);
    PutLe32(out, s.scheduleChange);
    out.push_back(s.stations);
    out.push_back(s.patrols);
    PutLe16(out, s.wakeups);
    out.push_back(s.currentCommand);
    out.push_back(s.readBtnFlag);
    out.push_back(s.currentPrintCmd);
    PutLe16(out, wand_->startPointer);
    PutLe16(out, wand_->endPointer);
    PutText(out, s.version, 5);
    return out;
}

// The statistics after their length byte: four big-endian counters, a
// moment, the battery, the memory size and the pointer position bits.
Bytes SimFirmware::WandStatistics() const
{
    const WandStatisticsSpec& st = wand_->spec.statistics;
    Bytes out;
    PutBe32(out, st.awakeCounter);
    PutBe32(out, st.largeWakeups);
    PutBe32(out, st.validRomIds);
    PutBe32(out, st.qwbButtons);
    // A time fixed in the scenario wins; otherwise the live wand clock is sent.
    PutLe32(out, static_cast<uint32_t>(st.time.value_or(WandNow())));
    out.push_back(st.battery);
    PutLe16(out, wand_->spec.memorySize);
    if (st.pointerBits)
        out.push_back(wand_->spec.startHalf ? 1 : 0);
    return out;
}

} // namespace krt::sim
