#pragma once
// The simulated hardware: a downloader and the wand placed in it. It executes
// decoded commands and answers with the embedded error, the flags byte and the
// datasets of the reply; it knows nothing of frames, faults or the line.

#include <chrono>
#include <cstdint>
#include <optional>

#include "Scenario.h"
#include "SimFrames.h"
#include "Transcript.h"

namespace krt::sim {

// Downloader error numbers the simulated firmware uses.
inline constexpr uint8_t FwErrFunctionNotAvailable = 48;
inline constexpr uint8_t FwErrNoWandOrButton = 200;
inline constexpr uint8_t FwErrBadParameter = 4;

struct CommandResult {
    uint8_t error = 0;
    uint8_t flags = 0;
    Bytes datasets; // everything after the flags byte
};

inline CommandResult ErrorReply(uint8_t error)
{
    return CommandResult{error, 0, {}};
}
// Flags 1 and one dataset.
inline CommandResult DatasetReply(const Bytes& content)
{
    return CommandResult{0, 1, LengthPrefixed(content)};
}

class SimFirmware {
public:
    SimFirmware(const DownloaderSpec& downloader, Transcript& transcript);

    CommandResult Execute(const DecodedCommand& cmd);
    // The host acknowledged the reply to `cmd`: a record read counts as done.
    void ReplyAcknowledged(const DecodedCommand& cmd, const CommandResult& result);

    void PlaceWand(const WandSpec& wand);
    void RemoveWand();
    bool WandPresent() const { return wand_.has_value(); }
    void PlaceButton(const ButtonSpec& button);
    void RemoveButton();

    // Writes the records in the wand now ("wandContent"), each as its raw
    // bytes, its moment and the text of a normal-mode record; done when a
    // wand is placed and when the simulator ends.
    void WriteWandContent() const;

    int Downloads() const { return downloads_; }
    int Clears() const { return clears_; }
    int EndSessions() const { return endSessions_; }

private:
    struct WandState {
        WandSpec spec;
        uint16_t startPointer = 0;
        uint16_t endPointer = 0;
        WandSeconds clockAtBase = 0;
        std::chrono::steady_clock::time_point base;
        std::vector<WandRecord> lastCleared;
        std::vector<Bytes> schedule;   // 20-character records, as written by command 238
        bool historyRequested = false; // command 12 prepares the history read (254)
    };

    CommandResult ExecuteDownloaderCommand(const DecodedCommand& cmd);
    CommandResult ExecuteWandCommand(const DecodedCommand& cmd);
    CommandResult ReadRecords(const std::vector<WandRecord>& records) const;
    CommandResult ClearRecords();
    CommandResult SetClockPart(const DecodedCommand& cmd, bool datePart);
    CommandResult EndSession();

    // The service commands (SimService.cpp): identifiers, modem and printer
    // texts, download mode, schedules, history, auto-read and the button reader.
    std::optional<CommandResult> ExecuteServiceDownloaderCommand(const DecodedCommand& cmd);
    std::optional<CommandResult> ExecuteServiceWandCommand(const DecodedCommand& cmd);
    CommandResult ExecuteButtonCommand(const DecodedCommand& cmd);
    CommandResult DownloadMode(const DecodedCommand& cmd, bool set);
    CommandResult WriteScheduleBlock(const DecodedCommand& cmd);
    CommandResult ReadSchedule() const;
    CommandResult ReadHistory();
    bool FirmwareAtLeast(double version) const;
    bool PrinterModel() const { return downloader_.type == 1; }
    bool ModemModel() const { return downloader_.type == 1 || downloader_.type == 3; }

    Bytes DownloaderStatus() const;
    Bytes WandStatus() const;
    Bytes WandStatistics() const;
    WandSeconds WandNow() const;
    void SetWandClock(WandSeconds value);

    DownloaderSpec downloader_;
    Transcript& transcript_;
    std::optional<WandState> wand_;
    std::optional<ButtonSpec> button_;
    int downloads_ = 0;
    int clears_ = 0;
    int endSessions_ = 0;
};

} // namespace krt::sim
