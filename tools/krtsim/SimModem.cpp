/*
 * Emulates the modem's state machine between the host and the downloader. Take routes each host
 * byte by state: in command state it collects and runs AT lines, while dialing or answering it
 * aborts the call, and online it watches for the +++ escape and passes the byte on. Timed events
 * are held as optional deadlines (the call result, the next ring, the escape and the remote
 * hang-up). The server asks NextDeadline when to wake and then calls CheckDeadlines, which
 * finishes calls, rings or gives up, drops the carrier and completes the escape. Every result code
 * goes through Result, which logs it to the transcript and queues it for the host between CR LF
 * pairs.
 */
#include "SimModem.h"

#include <algorithm>
#include <cctype>

namespace krt::sim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t Backspace = 8;

// The digits at `pos` as a number (0 when there are none); pos moves past them.
int TakeNumber(const std::string& s, size_t& pos)
{
    // The value < 100000 test stops the number before an int could overflow; any digits left
    // unread are then taken as commands and make the line answer ERROR.
    int value = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && value < 100000)
        value = value * 10 + (s[pos++] - '0');
    return value;
}

} // namespace

SimModem::SimModem(const ModemSpec& spec, Transcript& transcript, SendText send, SteadyTime startedAt)
    : spec_(spec), transcript_(transcript), send_(std::move(send)), busyLeft_(spec.busyTimes), startedAt_(startedAt)
{
    // The first listed call is scheduled at construction; every call moment counts from startedAt.
    ScheduleNextCall(startedAt);
}

// The next listed caller starts ringing at its moment, or now when the line
// was busy until then.
void SimModem::ScheduleNextCall(SteadyTime now)
{
    // The ring counts are cleared first, so a finished caller leaves nothing that StartAnswer
    // could take for ringing.
    ringsSent_ = 0;
    nextRingAt_.reset();
    // Once every listed call has been used, nextRingAt_ stays empty and no more rings come.
    if (nextCall_ >= spec_.calls.size())
        return;
    const IncomingCall& call = spec_.calls[nextCall_++];
    // A call listed at 5000 ms is due at startedAt_ + 5 s; if that moment has already passed, it
    // rings at once.
    nextRingAt_ = std::max(now, startedAt_ + milliseconds(call.atMs));
    ringsLeft_ = call.rings;
}

std::chrono::milliseconds SimModem::GuardTime() const
{
    // S12 counts fiftieths of a second, 20 ms each, so the default of 50 gives 1000 ms.
    return milliseconds(guardFiftieths_ * 20);
}

bool SimModem::Take(uint8_t byte, SteadyTime now)
{
    switch (state_) {
    // Online, every byte also goes to the downloader, even the pluses of an escape.
    case State::Online:
        WatchForEscape(byte, now);
        return true;
    case State::Dialing:
    case State::Answering:
        // Any character ends a call that is being set up, as on a real modem.
        transcript_.Write({{"event", "modemCallAborted"}});
        // The pending result is dropped so that CheckDeadlines does not report this call again.
        callResultDue_.reset();
        state_ = State::Command;
        Result("NO CARRIER");
        return false;
    case State::Command:
        TakeCommandByte(byte, now);
        return false;
    }
    return false;
}

void SimModem::WatchForEscape(uint8_t byte, SteadyTime now)
{
    if (spec_.ignoreEscape)
        return;
    // A first '+' counts only after the line has been quiet for a guard time; the second and third
    // need no gap.
    const bool afterGuard = now - lastDataAt_ >= GuardTime();
    lastDataAt_ = now;
    if (byte == '+' && (pluses_ > 0 || afterGuard) && pluses_ < 3) {
        if (++pluses_ == 3)
            escapeDue_ = now + GuardTime();
        return;
    }
    // Any other byte, or a fourth plus, resets the count and cancels a due escape.
    pluses_ = 0;
    escapeDue_.reset();
}

void SimModem::TakeCommandByte(uint8_t byte, SteadyTime now)
{
    // Echo comes before editing, so a backspace is echoed too.
    if (echo_)
        send_(std::string(1, static_cast<char>(byte)), 0);
    if (byte == Backspace) {
        if (!line_.empty())
            line_.pop_back();
        return;
    }
    if (byte != CarriageReturn) {
        // Control characters are dropped, and the line is capped at 256 characters.
        if (line_.size() < 256 && byte >= ' ')
            line_ += static_cast<char>(byte);
        return;
    }
    std::string line;
    // The swap empties line_ before the command runs.
    line.swap(line_);
    RunCommandLine(line, now);
}

void SimModem::RunCommandLine(const std::string& text, SteadyTime now)
{
    std::string line;
    for (char c : text)
        line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.empty())
        return;
    if (line.rfind("AT", 0) != 0)
        return; // not a command line: ignored, as modems do
    transcript_.Write({{"event", "modemCommand"}, {"text", text}});
    bool resultPending = false;
    // D, A and O send their own result code, so OK is added only when no result is pending.
    if (!RunCommands(line.substr(2), now, resultPending)) {
        Result("ERROR");
    } else if (!resultPending) {
        Result("OK");
    }
}

bool SimModem::RunCommands(const std::string& s, SteadyTime now, bool& resultPending)
{
    // Commands take effect from left to right. In ATE0Y, for example, the echo is already off when
    // the unknown Y makes the line answer ERROR.
    size_t pos = 0;
    while (pos < s.size()) {
        const char c = s[pos++];
        switch (c) {
        case ' ':
            break;
        case 'D':
            if (carrier_)
                return false;
            // D takes the rest of the line as its dial string, so nothing after it runs as a
            // command.
            StartDial(s.substr(pos), now);
            resultPending = true;
            return true;
        case 'A':
            if (carrier_)
                return false;
            StartAnswer(now);
            resultPending = true;
            return true;
        case 'H':
            // H also ends a call that was escaped to command mode; with no carrier it does nothing
            // and the line still answers OK.
            TakeNumber(s, pos);
            if (carrier_) {
                carrier_ = false;
                remoteHangUpAt_.reset();
                transcript_.Write({{"event", "modemHangUp"}});
            }
            break;
        case 'O':
            TakeNumber(s, pos);
            // O returns to data mode only for a call that is still up after an escape.
            if (!carrier_)
                return false;
            state_ = State::Online;
            Result("CONNECT " + std::to_string(spec_.speed));
            resultPending = true;
            return true;
        case 'Z':
            TakeNumber(s, pos);
            echo_ = true;
            autoAnswerRings_ = 0;
            guardFiftieths_ = 50;
            break;
        case 'E':
            echo_ = TakeNumber(s, pos) != 0;
            break;
        case 'S': {
            // Only S0 and S12 are stored; other registers are parsed and ignored, but a register
            // without '=' is an error.
            const int reg = TakeNumber(s, pos);
            if (pos >= s.size() || s[pos] != '=')
                return false;
            ++pos;
            const int value = TakeNumber(s, pos);
            if (reg == 0)
                autoAnswerRings_ = value;
            if (reg == 12)
                guardFiftieths_ = value;
            break;
        }
        case '&':
            // & needs a letter after it, as in &C1; the number is skipped.
            if (pos >= s.size() || !std::isalpha(static_cast<unsigned char>(s[pos])))
                return false;
            ++pos;
            TakeNumber(s, pos);
            break;
        case 'V':
        case 'Q':
        case 'X':
        case 'M':
        case 'L':
        case 'B':
            TakeNumber(s, pos);
            break;
        default:
            return false;
        }
    }
    return true;
}

void SimModem::StartDial(const std::string& dialString, SteadyTime now)
{
    std::string number;
    // Only digits and *, # and , are kept, for the transcript; the call result does not depend on
    // the number.
    for (char c : dialString)
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == ',')
            number += c;
    transcript_.Write({{"event", "modemDial"}, {"number", number}});
    state_ = State::Dialing;
    callResultDue_ = now + milliseconds(spec_.connectDelayMs);
    // The first busyTimes dials get BUSY; later dials get the scenario's dialResult.
    if (busyLeft_ > 0) {
        --busyLeft_;
        callResult_ = "BUSY";
    } else {
        callResult_ = spec_.dialResult;
    }
}

void SimModem::StartAnswer(SteadyTime now)
{
    // Only a ringing line has somebody to connect to.
    const bool ringing = ringsSent_ > 0 && nextRingAt_.has_value();
    transcript_.Write({{"event", "modemAnswer"}, {"ringing", ringing}});
    state_ = State::Answering;
    callResultDue_ = now + milliseconds(spec_.connectDelayMs);
    callResult_ = ringing ? "CONNECT" : "NO CARRIER";
    // The answered caller is taken off the list, so any later ring belongs to the next listed
    // call.
    if (ringing)
        ScheduleNextCall(now);
}

// The call being set up ends with its result code.
void SimModem::FinishCall(SteadyTime now)
{
    callResultDue_.reset();
    // Only CONNECT raises the carrier; any other result returns to command mode with that text.
    if (callResult_ == "CONNECT") {
        carrier_ = true;
        state_ = State::Online;
        // The escape guard starts at the moment of connection, so +++ sent at once is not taken as
        // an escape.
        lastDataAt_ = now;
        pluses_ = 0;
        Result("CONNECT " + std::to_string(spec_.speed));
        if (spec_.hangUpAfterMs)
            RemoteHangUpAt(now + milliseconds(*spec_.hangUpAfterMs));
        return;
    }
    state_ = State::Command;
    Result(callResult_);
}

void SimModem::RemoteHangUpAt(SteadyTime at)
{
    // Only a call that is up can be hung up; otherwise the request is dropped.
    if (carrier_)
        remoteHangUpAt_ = at;
}

// The carrier is gone: back to command mode, and the host is told.
void SimModem::RemoteHangUp()
{
    // The deadline is cleared first so that it cannot fire again.
    remoteHangUpAt_.reset();
    if (!carrier_)
        return;
    carrier_ = false;
    state_ = State::Command;
    pluses_ = 0;
    escapeDue_.reset();
    transcript_.Write({{"event", "modemRemoteHangUp"}});
    Result("NO CARRIER");
}

void SimModem::Result(const std::string& text, int delayMs)
{
    transcript_.Write({{"event", "modemResult"}, {"text", text}});
    send_("\r\n" + text + "\r\n", delayMs);
}

// When the next ring is due and the caller has rung as often as listed,
// the caller gives up instead.
void SimModem::RingOrGiveUp(SteadyTime now)
{
    // ringsLeft_ counts down from the listed rings. With 3 rings the caller rings three times and
    // gives up at the fourth due moment.
    if (ringsLeft_ > 0)
        return Ring(now);
    transcript_.Write({{"event", "modemCallerGaveUp"}, {"rings", ringsSent_}});
    ScheduleNextCall(now);
}

void SimModem::Ring(SteadyTime now)
{
    ++ringsSent_;
    --ringsLeft_;
    Result("RING");
    nextRingAt_ = now + milliseconds(spec_.ringIntervalMs);
    // With S0=2, the modem answers by itself on the second ring.
    if (autoAnswerRings_ > 0 && ringsSent_ >= autoAnswerRings_)
        StartAnswer(now);
}

bool SimModem::CheckDeadlines(SteadyTime now)
{
    if (callResultDue_ && now >= *callResultDue_)
        FinishCall(now);
    if (nextRingAt_ && now >= *nextRingAt_) {
        // Rings reach only a free line. While a call is up or being set up, the caller keeps its
        // ring count and is put off by one interval.
        if (state_ == State::Command && !carrier_)
            RingOrGiveUp(now);
        else
            nextRingAt_ = now + milliseconds(spec_.ringIntervalMs); // busy here: the caller keeps ringing
    }
    if (remoteHangUpAt_ && now >= *remoteHangUpAt_) {
        // Only a carrier lost in data mode cuts into the downloader's bytes, so only then must a
        // partial frame be forgotten.
        const bool wasOnline = state_ == State::Online;
        RemoteHangUp();
        if (wasOnline)
            return true;
    }
    // The escape completes only if no byte arrived in the guard time after the third plus, because
    // any byte clears escapeDue_.
    if (escapeDue_ && now >= *escapeDue_ && state_ == State::Online) {
        escapeDue_.reset();
        pluses_ = 0;
        state_ = State::Command;
        transcript_.Write({{"event", "modemEscape"}});
        Result("OK");
        return true;
    }
    return false;
}

std::optional<SteadyTime> SimModem::NextDeadline() const
{
    // The earliest of the four deadlines, or none when nothing is waiting.
    std::optional<SteadyTime> next = callResultDue_;
    for (const auto& t : {nextRingAt_, escapeDue_, remoteHangUpAt_})
        if (t && (!next || *t < *next))
            next = t;
    return next;
}

} // namespace krt::sim
