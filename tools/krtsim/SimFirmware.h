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
  Bytes datasets;  // everything after the flags byte
};

class SimFirmware {
 public:
  SimFirmware(const DownloaderSpec& downloader, Transcript& transcript);

  CommandResult Execute(const DecodedCommand& cmd);
  // The host acknowledged the reply to `cmd`: a record read counts as done.
  void ReplyAcknowledged(const DecodedCommand& cmd, const CommandResult& result);

  void PlaceWand(const WandSpec& wand);
  void RemoveWand();
  bool WandPresent() const { return wand_.has_value(); }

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
  };

  CommandResult ExecuteDownloaderCommand(const DecodedCommand& cmd);
  CommandResult ExecuteWandCommand(const DecodedCommand& cmd);
  CommandResult ReadRecords(const std::vector<WandRecord>& records) const;
  CommandResult ClearRecords();
  CommandResult SetClockPart(const DecodedCommand& cmd, bool datePart);
  CommandResult EndSession();

  Bytes DownloaderStatus() const;
  Bytes WandStatus() const;
  Bytes WandStatistics() const;
  WandSeconds WandNow() const;
  void SetWandClock(WandSeconds value);

  DownloaderSpec downloader_;
  Transcript& transcript_;
  std::optional<WandState> wand_;
  int downloads_ = 0;
  int clears_ = 0;
  int endSessions_ = 0;
};

}  // namespace krt::sim
