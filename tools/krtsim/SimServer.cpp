/*
 * Runs the simulated downloader on the pseudo-terminal line. A poll loop reads the host's bytes,
 * lets the modem keep its own bytes if there is a modem, assembles smart-serial frames, and
 * answers each command with an ACK and a reply that the firmware builds. Faults matched to each
 * command can replace, delay, cut, corrupt or suppress these frames. The open exchange stays in
 * pending_ until the host ACKs the reply, NAKs it for a resend, a new command arrives, or its time
 * runs out. All output goes through the paced queue, and an end request stops the loop only once
 * that queue has drained.
 */
#include "SimServer.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace krt::sim {

namespace {

using std::chrono::milliseconds;

// Lookups over the faults active for the current command.
bool Has(const std::vector<const FaultSpec*>& faults, FaultAction action, FaultStage stage)
{
    return std::any_of(faults.begin(), faults.end(),
                       [&](const FaultSpec* f) { return f->action == action && f->stage == stage; });
}
bool Has(const std::vector<const FaultSpec*>& faults, FaultAction action)
{
    return std::any_of(faults.begin(), faults.end(), [&](const FaultSpec* f) { return f->action == action; });
}
// Find returns the first match in scenario order, so when two faults of one action apply, only the
// earlier one's values are used.
const FaultSpec* Find(const std::vector<const FaultSpec*>& faults, FaultAction action, FaultStage stage)
{
    auto it = std::find_if(faults.begin(), faults.end(),
                           [&](const FaultSpec* f) { return f->action == action && f->stage == stage; });
    return it == faults.end() ? nullptr : *it;
}
const FaultSpec* Find(const std::vector<const FaultSpec*>& faults, FaultAction action)
{
    auto it = std::find_if(faults.begin(), faults.end(), [&](const FaultSpec* f) { return f->action == action; });
    return it == faults.end() ? nullptr : *it;
}

size_t CutPoint(const FaultSpec& f, size_t frameSize)
{
    // A negative byte count cuts in the middle, so a 40-byte frame is cut after 20 bytes; a count
    // beyond the end keeps the whole frame.
    const size_t cut = f.bytes < 0 ? frameSize / 2 : static_cast<size_t>(f.bytes);
    return std::min(cut, frameSize);
}

nlohmann::json CommandEvent(const DecodedCommand& c)
{
    nlohmann::json e{
        {"event", "command"}, {"deviceCommand", c.deviceCommand}, {"sequence", c.sequence}, {"command", c.wandCommand}};
    if (c.hasWandDataset)
        e["params"] = {c.params[0], c.params[1], c.params[2]};
    if (c.hasData) {
        e["dataHex"] = ToHex(c.data);
        // The text after the wand command byte for device commands 4 and 6,
        // the whole dataset otherwise.
        const bool leadingCommand = c.hasWandDataset && !c.data.empty();
        e["text"] = BytesAsText(std::span(c.data).subspan(leadingCommand ? 1 : 0));
    }
    return e;
}

} // namespace

SimServer::SimServer(const Scenario& scenario, PtyLine& line, Transcript& transcript, double bytesPerSecond)
    : scenario_(scenario), line_(line), transcript_(transcript), firmware_(scenario.downloader, transcript),
      output_(bytesPerSecond,
              [this](const PacedOutput::Chunk& c) { transcript_.Frame("tx", c.kind.c_str(), c.bytes); }),
      startedAt_(std::chrono::steady_clock::now()), faultOccurrences_(scenario.faults.size(), 0),
      firings_(scenario.timeline.size(), 0)
{
    // The scenario's starting wand and button are in place before the first byte is served.
    if (scenario.wand)
        firmware_.PlaceWand(*scenario.wand);
    if (scenario.button)
        firmware_.PlaceButton(*scenario.button);
    if (scenario.modem) {
        // Modem texts go through the same paced queue as frames, so they are timed and logged to
        // the transcript in the same way.
        auto send = [this](const std::string& text, int delayMs) {
            output_.Enqueue(Bytes(text.begin(), text.end()), milliseconds(delayMs), "modem");
        };
        modem_.emplace(*scenario.modem, transcript_, send, startedAt_);
    }
}

std::string SimServer::Run(int signalFd)
{
    const std::string reason = Serve(signalFd);
    // What the wand holds at the end: the records the host did not clear.
    firmware_.WriteWandContent();
    return reason;
}

std::string SimServer::Serve(int signalFd)
{
    // Timeline events already due, such as those at 0 ms, run before anything is read.
    RunTimeline();
    while (true) {
        const SteadyTime now = std::chrono::steady_clock::now();
        // Due output is written before the end check, so an end request stops the loop only once
        // nothing is left to send.
        if (!output_.WriteDue(line_.MasterFd(), now))
            throw std::system_error(errno, std::generic_category(), "write");
        if (endRequested_ && !output_.Pending())
            return "scenario end";

        pollfd fds[2] = {{line_.MasterFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        // While the line has no room, POLLOUT wakes the loop and no timeout is set.
        if (output_.WaitingForRoom())
            fds[0].events |= POLLOUT;
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (auto deadline = NextDeadline(); deadline && !output_.WaitingForRoom()) {
            // A deadline already past gives a zero timeout. For example, 1.5 s left becomes tv_sec
            // 1 and tv_nsec 500000000.
            const auto wait = std::max(std::chrono::nanoseconds(0), *deadline - now);
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
            timeoutPtr = &timeout;
        }
        if (::ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            // A waiting signal ends the run, with its number as the reason.
            if (::read(signalFd, &info, sizeof info) == sizeof info)
                return "signal " + std::to_string(info.ssi_signo);
        }
        // The time is read again after the wait, because poll may have slept.
        const SteadyTime after = std::chrono::steady_clock::now();
        if (fds[0].revents & POLLIN)
            ReadInput(after);
        CheckDeadlines(after);
    }
}

void SimServer::ReadInput(SteadyTime now)
{
    uint8_t buf[4096];
    // Reads until nothing is left, so one wake-up takes every waiting byte.
    while (true) {
        const ssize_t n = ::read(line_.MasterFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN: all taken
        // The time of the latest read starts the partial-frame timeout.
        lastRxAt_ = now;
        for (ssize_t i = 0; i < n; ++i) {
            // Bytes the modem keeps in command mode never reach the frame assembler.
            if (modem_ && !modem_->Take(buf[i], now))
                continue; // the modem's own
            rx_.AddByteToRecvData(buf[i]);
            if (rx_.PacketComplete()) {
                TakeFrame();
                // rx_ is cleared after each complete frame, good or bad, so the next byte starts a
                // new one.
                rx_.Clear();
            }
        }
    }
}

void SimServer::TakeFrame()
{
    const auto frame = rx_.Packet().Bytes();
    if (rx_.PacketError()) {
        // A frame we cannot trust gets no answer; the host's time-out takes over.
        transcript_.Write({{"event", "rx"}, {"kind", "bad"}, {"hex", ToHex(frame)}, {"error", rx_.ErrorNo()}});
        return;
    }
    // The data lies between the two-byte length header and the two-byte CRC.
    const auto data = frame.subspan(2, frame.size() - 4);
    // A four-byte body that starts with a marker is the host's answer to a reply, not a command.
    if (data.size() == 4 && (data[0] == AckMarker || data[0] == NakMarker)) {
        transcript_.Frame("rx", data[0] == AckMarker ? "ack" : "nak", frame);
        TakeHostAckNak(data);
        return;
    }
    transcript_.Frame("rx", "command", frame);
    auto decoded = DecodeCommand(data);
    if (auto* why = std::get_if<std::string>(&decoded)) {
        transcript_.Write({{"event", "badCommand"}, {"reason", *why}});
        // A refused command also closes the open exchange.
        pending_.reset();
        // An intact frame we cannot make sense of: ask for it again.
        if (!data.empty())
            output_.Enqueue(NakFrame(data[0], data.size() > 1 ? data[1] : 0), milliseconds(0), "nak");
        return;
    }
    TakeCommand(std::get<DecodedCommand>(decoded));
}

void SimServer::TakeHostAckNak(std::span<const uint8_t> data)
{
    // Byte 1 is the sequence and byte 3 the device command; an ACK or NAK that does not fit the
    // open exchange is only logged.
    const uint8_t sequence = data[1];
    const uint8_t deviceCommand = data[3];
    if (!pending_ || pending_->command.sequence != sequence || pending_->command.deviceCommand != deviceCommand) {
        transcript_.Write({{"event", "unexpectedAckNak"}, {"sequence", sequence}, {"deviceCommand", deviceCommand}});
        return;
    }
    if (data[0] == NakMarker) {
        // A NAK sends the same reply again.
        SendReply();
        return;
    }
    // The exchange is moved out before the reset so that the firmware gets it; the timeline then
    // runs, as the acknowledgement may raise counters that events wait for.
    const PendingReply done = std::move(*pending_);
    pending_.reset();
    firmware_.ReplyAcknowledged(done.command, done.result);
    RunTimeline();
}

std::vector<const FaultSpec*> SimServer::FaultsFor(const DecodedCommand& cmd)
{
    std::vector<const FaultSpec*> active;
    for (size_t i = 0; i < scenario_.faults.size(); ++i) {
        const FaultSpec& f = scenario_.faults[i];
        // Commands a fault is not limited to are neither matched nor counted, so the count given
        // to Covers is 1 for the first matching command.
        if (f.wandCommand && *f.wandCommand != cmd.wandCommand)
            continue;
        if (f.deviceCommand && *f.deviceCommand != cmd.deviceCommand)
            continue;
        if (f.Covers(++faultOccurrences_[i]))
            active.push_back(&f);
    }
    return active;
}

void SimServer::TakeCommand(const DecodedCommand& cmd)
{
    // A new command ends whatever exchange was open. What the host did not
    // wait for is lost, as on a line where it had closed the port.
    pending_.reset();
    if (const size_t dropped = output_.DiscardUnsent())
        transcript_.Write({{"event", "txDropped"}, {"bytes", dropped}});
    activeFaults_ = FaultsFor(cmd);
    nlohmann::json event = CommandEvent(cmd);
    for (const FaultSpec* f : activeFaults_)
        event["faults"].push_back(f->text);
    transcript_.Write(std::move(event));

    // A NAK fault replaces the whole exchange: the command is neither acknowledged nor executed.
    if (Has(activeFaults_, FaultAction::Nak)) {
        output_.Enqueue(NakFrame(cmd.deviceCommand, cmd.sequence), milliseconds(scenario_.timing.ackDelayMs), "nak");
        return;
    }
    // Stages are checked in order, so silence or a hang-up at the ACK stage also suppresses the
    // reply.
    if (Has(activeFaults_, FaultAction::Silence, FaultStage::Ack))
        return;
    if (HangUpFor(FaultStage::Ack))
        return;
    // A wrong-sequence ACK carries the sequence plus one, which wraps from 255 to 0 in uint8_t.
    const uint8_t ackSequence =
        cmd.sequence + (Has(activeFaults_, FaultAction::WrongSequence, FaultStage::Ack) ? 1 : 0);
    // If the ACK is cut off mid-frame, no reply follows.
    if (!SendStaged(AckFrame(cmd.deviceCommand, ackSequence), "ack", FaultStage::Ack, scenario_.timing.ackDelayMs))
        return;
    if (Has(activeFaults_, FaultAction::Silence, FaultStage::Reply))
        return;
    if (HangUpFor(FaultStage::Reply))
        return;

    PendingReply reply;
    reply.command = cmd;
    const FaultSpec* embedded = Find(activeFaults_, FaultAction::EmbeddedError);
    // A downloader that refuses a command does not execute it.
    reply.result = embedded ? CommandResult{static_cast<uint8_t>(embedded->value), 0, {}} : firmware_.Execute(cmd);
    reply.frame = ReplyFrame(cmd, reply.result);
    // corruptLeft is the number of sends of this reply, first ones and resends alike, that get a
    // damaged CRC.
    if (const FaultSpec* corrupt = Find(activeFaults_, FaultAction::CorruptReplyCrc))
        reply.corruptLeft = corrupt->times;
    pending_ = std::move(reply);
    SendReply();
    // Execute may have changed counters that timeline events wait for.
    RunTimeline();
}

// The far end hangs up in the middle of the exchange, instead of sending the
// frame of `stage`; without a modem the line just goes quiet.
bool SimServer::HangUpFor(FaultStage stage)
{
    const FaultSpec* hangUp = Find(activeFaults_, FaultAction::HangUp, stage);
    if (!hangUp)
        return false;
    // With a modem, the far end drops the carrier after the fault's ms; in both cases the exchange
    // stops here.
    if (modem_)
        modem_->RemoteHangUpAt(std::chrono::steady_clock::now() + milliseconds(hangUp->ms));
    return true;
}

// The command's echo, the embedded error, the flags and the datasets, with
// the reply faults of this command applied.
Bytes SimServer::ReplyFrame(const DecodedCommand& cmd, const CommandResult& result) const
{
    const bool wrongSequence = Has(activeFaults_, FaultAction::WrongSequence, FaultStage::Reply);
    const FaultSpec* flags = Find(activeFaults_, FaultAction::Flags);
    // A wrong-sequence fault adds one to the echoed sequence; a flags fault replaces the
    // firmware's flags byte but leaves the datasets as they are.
    Bytes data{cmd.deviceCommand, static_cast<uint8_t>(cmd.sequence + (wrongSequence ? 1 : 0)), cmd.wandCommand,
               result.error, flags ? static_cast<uint8_t>(flags->value) : result.flags};
    data.insert(data.end(), result.datasets.begin(), result.datasets.end());
    // A multi-dataset reply carries two bytes more than its length header says.
    const bool multi = cmd.deviceCommand == 1;
    // The two zero bytes for device command 1 follow the datasets and are left out of the length
    // header.
    if (multi)
        data.insert(data.end(), {0, 0});
    return SmartSerialFrame(data, multi ? 2 : 0);
}

// The reply of the open exchange, first time or again after a NAK.
void SimServer::SendReply()
{
    // A zero expiry marks a reply not yet sent. Only the first send goes through the stage faults;
    // resends go out at once.
    const bool first = pending_->expires == SteadyTime{};
    // Each send restarts the window in which the host may ACK or NAK.
    pending_->expires = std::chrono::steady_clock::now() + milliseconds(scenario_.timing.replyAckTimeoutMs);
    Bytes frame = pending_->frame;
    const char* kind = "reply";
    if (pending_->corruptLeft > 0) {
        --pending_->corruptLeft;
        // Flipping every bit of the last byte damages the CRC, so the host receives a bad frame.
        frame.back() ^= 0xFF;
        kind = "replyCorrupted";
    }
    if (!first) {
        output_.Enqueue(std::move(frame), milliseconds(0), kind);
        return;
    }
    if (!SendStaged(std::move(frame), kind, FaultStage::Reply, scenario_.timing.replyDelayMs))
        pending_.reset();
}

bool SimServer::SendStaged(Bytes frame, const char* kind, FaultStage stage, int delayMs)
{
    // A delay fault adds its ms to the normal delay.
    if (const FaultSpec* d = Find(activeFaults_, FaultAction::Delay, stage))
        delayMs += d->ms;
    if (const FaultSpec* stop = Find(activeFaults_, FaultAction::StopMidFrame, stage)) {
        // Only the head is sent; false tells the caller to send nothing more in this exchange.
        frame.resize(CutPoint(*stop, frame.size()));
        output_.Enqueue(std::move(frame), milliseconds(delayMs), std::string(kind) + "Cut");
        return false;
    }
    if (const FaultSpec* pause = Find(activeFaults_, FaultAction::PauseMidFrame, stage)) {
        // The head goes at the normal delay and the tail is queued pause->ms later; with bytes =
        // -1, a 40-byte frame goes as 20 and 20.
        const size_t cut = CutPoint(*pause, frame.size());
        Bytes tail(frame.begin() + static_cast<long>(cut), frame.end());
        frame.resize(cut);
        output_.Enqueue(std::move(frame), milliseconds(delayMs), std::string(kind) + "Head");
        output_.Enqueue(std::move(tail), milliseconds(pause->ms), std::string(kind) + "Tail");
        return true;
    }
    output_.Enqueue(std::move(frame), milliseconds(delayMs), kind);
    return true;
}

void SimServer::RunTimeline()
{
    const int64_t elapsedMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - startedAt_).count();
    for (size_t i = 0; i < scenario_.timeline.size(); ++i) {
        const TimelineEvent& e = scenario_.timeline[i];
        // Each event fires at most repeat times.
        if (firings_[i] >= e.repeat)
            continue;
        // A repeated event fires again each time its count has grown by one more.
        const int next = firings_[i];
        // An event with afterDownloads 2 and repeat 3 fires after the 2nd, 3rd and 4th download. A
        // timed event stays due, so it fires once on each later call until its repeats are used
        // up.
        const bool due = (e.atMs && *e.atMs <= elapsedMs) ||
                         (e.afterDownloads && *e.afterDownloads + next <= firmware_.Downloads()) ||
                         (e.afterClears && *e.afterClears + next <= firmware_.Clears()) ||
                         (e.afterEndSessions && *e.afterEndSessions + next <= firmware_.EndSessions());
        if (!due)
            continue;
        ++firings_[i];
        // Only the first action set in an event is carried out.
        if (e.place) {
            firmware_.PlaceWand(*e.place);
        } else if (e.remove) {
            firmware_.RemoveWand();
        } else if (e.placeButton) {
            firmware_.PlaceButton(*e.placeButton);
        } else if (e.removeButton) {
            firmware_.RemoveButton();
        } else if (e.end) {
            transcript_.Write({{"event", "scenarioEnd"}});
            // The loop ends once all output has drained.
            endRequested_ = true;
        }
    }
}

void SimServer::CheckDeadlines(SteadyTime now)
{
    // Leaving data mode forgets the escape characters taken as the start of a frame.
    if (modem_ && modem_->CheckDeadlines(now))
        rx_.Clear();
    // A frame that was begun but has had no byte for partialFrameTimeoutMs is dropped and logged.
    if (rx_.Count() > 0 && now - lastRxAt_ >= milliseconds(scenario_.timing.partialFrameTimeoutMs)) {
        transcript_.Write({{"event", "rx"}, {"kind", "dropped"}, {"hex", ToHex(rx_.Packet().Bytes())}});
        rx_.Clear();
    }
    // A reply may be asked for again until a while after its last byte left.
    if (pending_ && output_.Pending())
        pending_->expires = now + milliseconds(scenario_.timing.replyAckTimeoutMs);
    // Once the window has passed, a late ACK or NAK for this reply no longer matches anything.
    if (pending_ && pending_->expires != SteadyTime{} && now >= pending_->expires)
        pending_.reset();
    RunTimeline();
}

std::optional<SteadyTime> SimServer::NextDeadline() const
{
    // The earliest of queued output, the partial-frame timeout, the reply expiry, modem events and
    // timeline moments; with none of these, poll waits without a timeout.
    std::optional<SteadyTime> next = output_.NextDue();
    auto consider = [&](SteadyTime t) {
        if (!next || t < *next)
            next = t;
    };
    if (rx_.Count() > 0)
        consider(lastRxAt_ + milliseconds(scenario_.timing.partialFrameTimeoutMs));
    if (pending_ && pending_->expires != SteadyTime{})
        consider(pending_->expires);
    if (modem_)
        if (auto due = modem_->NextDeadline())
            consider(*due);
    // Only a timed event's first firing is a deadline; its later repeats wait for the next time
    // the loop wakes.
    for (size_t i = 0; i < scenario_.timeline.size(); ++i)
        if (firings_[i] == 0 && scenario_.timeline[i].atMs)
            consider(startedAt_ + milliseconds(*scenario_.timeline[i].atMs));
    return next;
}

} // namespace krt::sim
