#pragma once
// What a simulated downloader is: its own status, the wands that are placed
// into it and taken out over time, and the faults it injects on request. A
// scenario is read once from a JSON file (format in README.md) and checked
// completely before the simulator opens its line.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace krt::sim {

using Bytes = std::vector<uint8_t>;

// A scenario that cannot be used; the text names the offending entry.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seconds since 1970-01-01 00:00:00 of the wand's own wall clock (the wand
// keeps local time and knows no time zone).
using WandSeconds = int64_t;

inline constexpr int WandRecordSize = 21;
using WandRecord = std::array<uint8_t, WandRecordSize>;

struct DownloaderSpec {
    uint8_t type = 2; // 0 unknown, 1 modem printer, 2 fast serial, 3 modem, 4 mobile collector, 5 USB wand
    std::string hardwareId = "DTU001";     // 6 characters on the wire
    std::string softwareId = "KRTSIM01";   // 8 characters
    std::string version = "2.040";         // 5 characters
    uint8_t endSessionFlag = 0;            // 2 = a session end has occurred
    bool latchEndSession = true;           // command 161 sets the flag to 2 until the wand is taken out
    std::vector<std::string> modemStrings; // dial, init: modem and modem printer types only
    // Mobile serial data collector (type 4) only.
    uint8_t collectorFull = 0;
    uint16_t wandsDownloaded = 0;
    uint8_t startBank = 0;
    uint16_t startLocation = 0;
    uint8_t endBank = 0;
    uint16_t endLocation = 0;
    // Which wands the downloader reads (commands 148/149; firmware 2.039 and later).
    uint8_t downloadMode = 3;
};

// A 1-Wire button lying on the downloader's button reader.
struct ButtonSpec {
    std::string name;
    Bytes rom;             // 8 bytes, the first is the family code
    Bytes ram;             // the memory's content (without a length byte)
    bool formatted = true; // false: the memory reads back without a dataset
    uint8_t ramError = 0;  // non-zero: a memory read (device command 7) fails with it
};

// A caller ringing the modem: from atMs (since start, or once the line is
// free), `rings` rings, then the caller gives up when the next would be due.
struct IncomingCall {
    int64_t atMs = 0;
    int rings = 10;
};

// The Hayes AT modem in front of the downloader (--modem): result codes in
// command mode, the downloader's frames once connected.
struct ModemSpec {
    std::string dialResult = "CONNECT"; // CONNECT, BUSY, NO DIALTONE, NO CARRIER, NO ANSWER, ERROR
    int busyTimes = 0;                  // the first dials answer BUSY this often, then dialResult
    uint32_t speed = 9600;              // shown with CONNECT
    int connectDelayMs = 200;           // from the dial (or answer) to its result
    std::vector<IncomingCall> calls;    // in time order
    int ringIntervalMs = 300;
    std::optional<int> hangUpAfterMs; // the far end hangs up this long after each connect
    bool ignoreEscape = false;        // "+++" is data like any other: no way back to command mode
};

struct WandStatisticsSpec {
    uint32_t awakeCounter = 0x00012C00;
    uint32_t largeWakeups = 0;
    uint32_t validRomIds = 0;
    uint32_t qwbButtons = 0;
    std::optional<WandSeconds> time; // absent: the wand clock when read
    uint8_t battery = 3;
    bool pointerBits = true; // send the byte with the pointer position bits
};

struct WandSpec {
    std::string name;
    std::string hardwareId = "WND001";   // 6 characters
    std::string softwareId = "KRTWAND1"; // 8 characters
    std::string version = "1.040";       // 5 characters
    std::optional<WandSeconds> clock;    // absent: the computer's local clock + clockOffsetSec
    int64_t clockOffsetSec = 0;
    uint32_t interval = 0;
    uint8_t modeFlags = 0; // bit 7 (ID-only) follows idOnly
    bool idOnly = false;
    uint32_t scheduleChange = 0;
    uint8_t stations = 0;
    uint8_t patrols = 0;
    uint16_t wakeups = 0;
    uint8_t currentCommand = 0;
    uint8_t readBtnFlag = 0;
    uint8_t currentPrintCmd = 0;
    std::string autoDialStr;              // commands 249/250
    uint16_t memorySize = 4000;           // records the wand can hold
    std::optional<uint16_t> startPointer; // absent: 0
    std::optional<uint16_t> endPointer;   // absent: start + number of raw records
    WandStatisticsSpec statistics;
    // Raw 21-byte records as the wand holds them. In ID-only mode each raw
    // record carries two entries; startHalf says the first raw record holds
    // only its second entry (an odd number of entries).
    std::vector<WandRecord> records;
    bool startHalf = false;
};

struct TimelineEvent {
    // Exactly one trigger.
    std::optional<int64_t> atMs;         // since the simulator started
    std::optional<int> afterDownloads;   // once this many record reads were acknowledged
    std::optional<int> afterClears;      // once this many clears were executed
    std::optional<int> afterEndSessions; // once this many end-of-session commands were executed
    // A count trigger may fire again, each time its count has grown by one,
    // this many times in all.
    int repeat = 1;
    // Exactly one action.
    std::optional<WandSpec> place;
    bool remove = false;
    bool end = false;
    std::optional<ButtonSpec> placeButton;
    bool removeButton = false;
};

enum class FaultAction {
    Nak,             // answer the command frame with a NAK
    Silence,         // no answer (stage ack: nothing at all; stage reply: ACK only)
    CorruptReplyCrc, // the first `times` transmissions of the reply carry a wrong CRC
    EmbeddedError,   // reply with the embedded error `value` (101 by default); the command is not executed
    StopMidFrame,    // send only the first `bytes` bytes of the frame of `stage`
    PauseMidFrame,   // send `bytes` bytes, pause `ms`, send the rest
    Delay,           // wait `ms` before the frame of `stage`
    WrongSequence,   // the frame of `stage` echoes the sequence number + 1
    Flags,           // the reply's flags byte becomes `value` (2 by default)
    HangUp,          // the far end hangs up `ms` after the command (stage ack: instead of the ACK; reply: of the reply)
};

enum class FaultStage { Ack, Reply };

struct FaultSpec {
    std::optional<uint8_t> wandCommand;
    std::optional<uint8_t> deviceCommand;
    int from = 1;  // first matching command frame affected (1-based)
    int count = 1; // how many; 0 = every later one
    FaultAction action = FaultAction::Nak;
    FaultStage stage = FaultStage::Reply;
    int value = 0;
    int times = 1;
    int bytes = -1; // -1: half the frame
    int ms = 0;
    std::string text; // the fault as written, for the transcript

    bool Covers(int occurrence) const { return occurrence >= from && (count == 0 || occurrence < from + count); }
};

struct TimingSpec {
    int ackDelayMs = 0;
    int replyDelayMs = 0;
    int replyAckTimeoutMs = 5000;     // how long a sent reply may still be asked for again
    int partialFrameTimeoutMs = 1000; // an unfinished frame from the host is dropped after this silence
};

struct Scenario {
    DownloaderSpec downloader;
    std::optional<WandSpec> wand;     // placed at start
    std::optional<ButtonSpec> button; // on the button reader at start
    std::optional<ModemSpec> modem;   // the line goes through a modem
    std::vector<TimelineEvent> timeline;
    std::vector<FaultSpec> faults;
    TimingSpec timing;
};

// Reads and checks a whole scenario; throws ScenarioError.
Scenario ParseScenario(const nlohmann::json& doc);
Scenario LoadScenarioFile(const std::string& path);

// The largest number of raw records one multi-dataset reply can carry.
int MaxRecordsPerReply();

// "YYYY-MM-DD hh:mm:ss" of wand seconds, and back (nullopt when malformed).
std::string FormatWandTime(WandSeconds seconds);
std::optional<WandSeconds> ParseWandTime(const std::string& text);

// The computer's local clock read as wand seconds.
WandSeconds LocalClockAsWandSeconds();

} // namespace krt::sim
