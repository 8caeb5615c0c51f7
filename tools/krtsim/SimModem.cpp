#include "SimModem.h"

#include <cctype>

namespace krt::sim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t Backspace = 8;

// The digits at `pos` as a number (0 when there are none); pos moves past them.
int TakeNumber(const std::string& s, size_t& pos) {
  int value = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && value < 100000)
    value = value * 10 + (s[pos++] - '0');
  return value;
}

}  // namespace

SimModem::SimModem(const ModemSpec& spec, Transcript& transcript, SendText send, SteadyTime startedAt)
    : spec_(spec), transcript_(transcript), send_(std::move(send)), busyLeft_(spec.busyTimes) {
  if (spec_.ringAtMs) nextRingAt_ = startedAt + milliseconds(*spec_.ringAtMs);
}

std::chrono::milliseconds SimModem::GuardTime() const { return milliseconds(guardFiftieths_ * 20); }

bool SimModem::Take(uint8_t byte, SteadyTime now) {
  switch (state_) {
    case State::Online:
      WatchForEscape(byte, now);
      return true;
    case State::Dialing:
    case State::Answering:
      // Any character ends a call that is being set up, as on a real modem.
      transcript_.Write({{"event", "modemCallAborted"}});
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

void SimModem::WatchForEscape(uint8_t byte, SteadyTime now) {
  const bool afterGuard = now - lastDataAt_ >= GuardTime();
  lastDataAt_ = now;
  if (byte == '+' && (pluses_ > 0 || afterGuard) && pluses_ < 3) {
    if (++pluses_ == 3) escapeDue_ = now + GuardTime();
    return;
  }
  pluses_ = 0;
  escapeDue_.reset();
}

void SimModem::TakeCommandByte(uint8_t byte, SteadyTime now) {
  if (echo_) send_(std::string(1, static_cast<char>(byte)), 0);
  if (byte == Backspace) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  if (byte != CarriageReturn) {
    if (line_.size() < 256 && byte >= ' ') line_ += static_cast<char>(byte);
    return;
  }
  std::string line;
  line.swap(line_);
  RunCommandLine(line, now);
}

void SimModem::RunCommandLine(const std::string& text, SteadyTime now) {
  std::string line;
  for (char c : text) line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (line.empty()) return;
  if (line.rfind("AT", 0) != 0) return;  // not a command line: ignored, as modems do
  transcript_.Write({{"event", "modemCommand"}, {"text", text}});
  bool resultPending = false;
  if (!RunCommands(line.substr(2), now, resultPending)) {
    Result("ERROR");
  } else if (!resultPending) {
    Result("OK");
  }
}

bool SimModem::RunCommands(const std::string& s, SteadyTime now, bool& resultPending) {
  size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos++];
    switch (c) {
      case ' ':
        break;
      case 'D':
        if (carrier_) return false;
        StartDial(s.substr(pos), now);
        resultPending = true;
        return true;
      case 'A':
        if (carrier_) return false;
        StartAnswer(now);
        resultPending = true;
        return true;
      case 'H':
        TakeNumber(s, pos);
        if (carrier_) {
          carrier_ = false;
          transcript_.Write({{"event", "modemHangUp"}});
        }
        break;
      case 'O':
        TakeNumber(s, pos);
        if (!carrier_) return false;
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
        const int reg = TakeNumber(s, pos);
        if (pos >= s.size() || s[pos] != '=') return false;
        ++pos;
        const int value = TakeNumber(s, pos);
        if (reg == 0) autoAnswerRings_ = value;
        if (reg == 12) guardFiftieths_ = value;
        break;
      }
      case '&':
        if (pos >= s.size() || !std::isalpha(static_cast<unsigned char>(s[pos]))) return false;
        ++pos;
        TakeNumber(s, pos);
        break;
      case 'V': case 'Q': case 'X': case 'M': case 'L': case 'B':
        TakeNumber(s, pos);
        break;
      default:
        return false;
    }
  }
  return true;
}

void SimModem::StartDial(const std::string& dialString, SteadyTime now) {
  std::string number;
  for (char c : dialString)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == ',') number += c;
  transcript_.Write({{"event", "modemDial"}, {"number", number}});
  state_ = State::Dialing;
  callResultDue_ = now + milliseconds(spec_.connectDelayMs);
  if (busyLeft_ > 0) {
    --busyLeft_;
    callResult_ = "BUSY";
  } else {
    callResult_ = spec_.dialResult;
  }
}

void SimModem::StartAnswer(SteadyTime now) {
  transcript_.Write({{"event", "modemAnswer"}, {"ringing", ringsSent_ > 0 && nextRingAt_.has_value()}});
  state_ = State::Answering;
  callResultDue_ = now + milliseconds(spec_.connectDelayMs);
  // Only a ringing line has somebody to connect to.
  callResult_ = ringsSent_ > 0 && nextRingAt_ ? "CONNECT" : "NO CARRIER";
  nextRingAt_.reset();
}

// The call being set up ends with its result code.
void SimModem::FinishCall(SteadyTime now) {
  callResultDue_.reset();
  if (callResult_ == "CONNECT") {
    carrier_ = true;
    state_ = State::Online;
    lastDataAt_ = now;
    pluses_ = 0;
    Result("CONNECT " + std::to_string(spec_.speed));
    return;
  }
  state_ = State::Command;
  Result(callResult_);
}

void SimModem::Result(const std::string& text, int delayMs) {
  transcript_.Write({{"event", "modemResult"}, {"text", text}});
  send_("\r\n" + text + "\r\n", delayMs);
}

void SimModem::Ring(SteadyTime now) {
  ++ringsSent_;
  Result("RING");
  nextRingAt_ = now + milliseconds(spec_.ringIntervalMs);
  if (autoAnswerRings_ > 0 && ringsSent_ >= autoAnswerRings_) {
    StartAnswer(now);
    return;
  }
  if (ringsSent_ >= spec_.rings) nextRingAt_.reset();  // the caller gives up
}

bool SimModem::CheckDeadlines(SteadyTime now) {
  if (callResultDue_ && now >= *callResultDue_) FinishCall(now);
  if (nextRingAt_ && now >= *nextRingAt_) {
    if (state_ == State::Command && !carrier_)
      Ring(now);
    else
      nextRingAt_ = now + milliseconds(spec_.ringIntervalMs);  // busy here: the caller keeps ringing
  }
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

std::optional<SteadyTime> SimModem::NextDeadline() const {
  std::optional<SteadyTime> next = callResultDue_;
  for (const auto& t : {nextRingAt_, escapeDue_})
    if (t && (!next || *t < *next)) next = t;
  return next;
}

}  // namespace krt::sim
