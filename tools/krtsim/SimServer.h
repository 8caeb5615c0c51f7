#pragma once
// The downloader's conversation with the host: it takes the host's frames off
// the line, acknowledges commands, has the simulated firmware execute them,
// sends the replies (again on request), injects the scenario's faults and
// plays the scenario's timeline. One thread; every wait is a poll() on the
// line, the signal descriptor and the next deadline.

#include <optional>
#include <vector>

#include "PtyLine.h"
#include "Scenario.h"
#include "SimFirmware.h"
#include "SimFrames.h"
#include "SimModem.h"
#include "Transcript.h"
#include "link/Dtupackt.h"

namespace krt::sim {

class SimServer {
public:
    // bytesPerSecond 0 sends unpaced.
    SimServer(const Scenario& scenario, PtyLine& line, Transcript& transcript, double bytesPerSecond);

    // Serves until a signal arrives on signalFd or the timeline ends the run.
    // Returns the reason as a short word for the transcript; the wand's
    // content goes to the transcript last.
    std::string Run(int signalFd);

private:
    struct PendingReply {
        DecodedCommand command;
        CommandResult result;
        Bytes frame;
        int corruptLeft = 0;
        SteadyTime expires;
    };

    void ReadInput(SteadyTime now);
    std::string Serve(int signalFd);
    void TakeFrame();
    void TakeHostAckNak(std::span<const uint8_t> data);
    void TakeCommand(const DecodedCommand& cmd);
    std::vector<const FaultSpec*> FaultsFor(const DecodedCommand& cmd);
    bool HangUpFor(FaultStage stage);
    // Queues a frame with the delay, stop and pause faults of its stage;
    // false when the frame was cut off.
    bool SendStaged(Bytes frame, const char* kind, FaultStage stage, int delayMs);
    Bytes ReplyFrame(const DecodedCommand& cmd, const CommandResult& result) const;
    void SendReply();
    void RunTimeline();
    void CheckDeadlines(SteadyTime now);
    std::optional<SteadyTime> NextDeadline() const;

    const Scenario& scenario_;
    PtyLine& line_;
    Transcript& transcript_;
    SimFirmware firmware_;
    PacedOutput output_;
    TzSSPRecvPacket rx_;
    SteadyTime lastRxAt_{};
    SteadyTime startedAt_;
    std::vector<int> faultOccurrences_;
    std::vector<int> firings_; // how often each timeline event has fired
    std::vector<const FaultSpec*> activeFaults_;
    std::optional<PendingReply> pending_;
    std::optional<SimModem> modem_; // the line goes through a modem first
    bool endRequested_ = false;
};

} // namespace krt::sim
