#pragma once
// A Hayes AT modem in front of the simulated downloader. In command mode it
// takes AT command lines and answers with verbal result codes (OK, ERROR,
// CONNECT <speed>, BUSY, NO DIALTONE, NO CARRIER, NO ANSWER, RING); once a
// call is connected, the host's bytes pass to the downloader until the
// escape sequence ("+++" between two guard times) returns it to command mode.
//
// Registers honoured: S0 (rings before answering by itself, 0 = never) and
// S12 (escape guard time in fiftieths of a second). E0/E1 switch the echo.
//
// Incoming calls ring as the scenario lists them, each its own number of
// times. The far end of a connected call may hang up (after a while, or
// when the server's fault says so): the modem says NO CARRIER and returns
// to command mode, as a real one does when the carrier goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "PtyLine.h"
#include "Scenario.h"
#include "Transcript.h"

namespace krt::sim {

class SimModem {
public:
    // Queues text for the host after delayMs.
    using SendText = std::function<void(const std::string& text, int delayMs)>;

    SimModem(const ModemSpec& spec, Transcript& transcript, SendText send, SteadyTime startedAt);

    // Takes one byte from the host; true when it belongs to the downloader.
    bool Take(uint8_t byte, SteadyTime now);
    // Runs what is due (dial results, rings, the escape); true when the line
    // has just left data mode, so that a partial frame is to be forgotten.
    bool CheckDeadlines(SteadyTime now);
    std::optional<SteadyTime> NextDeadline() const;
    bool Online() const { return state_ == State::Online; }
    // The far end hangs up the connected call at `at`.
    void RemoteHangUpAt(SteadyTime at);

private:
    enum class State { Command, Dialing, Answering, Online };

    void TakeCommandByte(uint8_t byte, SteadyTime now);
    void WatchForEscape(uint8_t byte, SteadyTime now);
    void RunCommandLine(const std::string& line, SteadyTime now);
    // Executes the commands after "AT"; false on a command it does not know.
    bool RunCommands(const std::string& commands, SteadyTime now, bool& resultPending);
    void StartDial(const std::string& number, SteadyTime now);
    void StartAnswer(SteadyTime now);
    void FinishCall(SteadyTime now);
    void Result(const std::string& text, int delayMs = 0);
    void RingOrGiveUp(SteadyTime now);
    void Ring(SteadyTime now);
    void ScheduleNextCall(SteadyTime now);
    void RemoteHangUp();
    std::chrono::milliseconds GuardTime() const;

    ModemSpec spec_;
    Transcript& transcript_;
    SendText send_;
    State state_ = State::Command;
    bool carrier_ = false; // a call is up (online, or in command mode after an escape)
    bool echo_ = true;
    int autoAnswerRings_ = 0; // S0
    int guardFiftieths_ = 50; // S12
    std::string line_;
    int busyLeft_;
    std::optional<SteadyTime> callResultDue_;
    std::string callResult_;
    // Incoming calls: the next one to ring, the one ringing now.
    SteadyTime startedAt_;
    size_t nextCall_ = 0;
    std::optional<SteadyTime> nextRingAt_; // set while a caller is on the line
    int ringsLeft_ = 0;
    int ringsSent_ = 0;
    std::optional<SteadyTime> remoteHangUpAt_;
    // Escape: "+++" after a guard time, then silence for a guard time.
    SteadyTime lastDataAt_{};
    int pluses_ = 0;
    std::optional<SteadyTime> escapeDue_;
};

} // namespace krt::sim
