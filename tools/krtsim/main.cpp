// krtsim: a downloader on a pseudo-terminal, for the tests and the demo.
//
//   krtsim --scenario FILE.json --home APPDIR --com N [--usb-driver cp210x]
//          [--no-pace] [--baud 19200] [--transcript FILE.jsonl] [--ready-fd N] [--modem]
//
// It enters its pseudo-terminal into APPDIR/ComPorts.ini as COM N, announces
// "KRTSIM READY COM<N> <device>" (on stdout or the given descriptor) and
// answers the downloader protocol until SIGTERM/SIGINT or the scenario's end;
// then it removes its entry again and exits 0. A bad scenario or bad options
// exit 2 with the reason on stderr; a failure of the line exits 1.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "PtyLine.h"
#include "Scenario.h"
#include "SimServer.h"
#include "Transcript.h"
#include "platform/ComPorts.h"
#include "platform/UniqueFd.h"

namespace {

using namespace krt::sim;

struct Options {
  std::string scenarioPath;
  std::string home;
  int com = 0;
  std::string usbDriver;
  bool pace = true;
  int baud = 19200;
  std::optional<std::string> transcriptPath;
  int readyFd = -1;
  bool modem = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char* const UsageText =
    "usage: krtsim --scenario FILE.json --home APPDIR --com N [--usb-driver DRIVER]\n"
    "              [--no-pace] [--baud RATE] [--transcript FILE.jsonl] [--ready-fd FD] [--modem]\n";

int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || value < low || value > high)
    throw UsageError(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--scenario") o.scenarioPath = value();
    else if (arg == "--home") o.home = value();
    else if (arg == "--com") o.com = ParseNumber(arg, value(), 1, 99);
    else if (arg == "--usb-driver") o.usbDriver = value();
    else if (arg == "--no-pace") o.pace = false;
    else if (arg == "--modem") o.modem = true;
    else if (arg == "--baud") o.baud = ParseNumber(arg, value(), 50, 4000000);
    else if (arg == "--transcript") o.transcriptPath = value();
    else if (arg == "--ready-fd") o.readyFd = ParseNumber(arg, value(), 0, 65535);
    else if (arg == "--help") throw UsageError("");
    else throw UsageError("unknown option " + arg);
  }
  if (o.scenarioPath.empty() || o.home.empty() || o.com == 0)
    throw UsageError("--scenario, --home and --com are required");
  if (!std::filesystem::is_directory(o.home)) throw UsageError("no such application directory: " + o.home);
  return o;
}

// The table entry lives exactly as long as the simulator serves.
class ComPortRegistration {
 public:
  ComPortRegistration(const std::string& home, const krt::ComPortEntry& entry) : home_(home), com_(entry.comNumber) {
    krt::WriteComPortEntry(home, entry);
  }
  ~ComPortRegistration() {
    try {
      krt::RemoveComPortEntry(home_, com_);
    } catch (const std::exception& e) {
      std::cerr << "krtsim: could not remove COM" << com_ << " from the table: " << e.what() << "\n";
    }
  }
  ComPortRegistration(const ComPortRegistration&) = delete;
  ComPortRegistration& operator=(const ComPortRegistration&) = delete;

 private:
  std::string home_;
  int com_;
};

// Termination requests arrive on a descriptor, so the serving loop sees
// them in its poll() like any other input.
krt::UniqueFd BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  krt::UniqueFd fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) throw std::system_error(errno, std::generic_category(), "signalfd");
  return fd;
}

void AnnounceReady(const Options& o, const std::string& device) {
  const std::string line = "KRTSIM READY COM" + std::to_string(o.com) + " " + device + "\n";
  const int fd = o.readyFd >= 0 ? o.readyFd : STDOUT_FILENO;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nobody listens: serve anyway
    done += static_cast<size_t>(n);
  }
  if (o.readyFd >= 0 && o.readyFd != STDOUT_FILENO) ::close(o.readyFd);
}

int Serve(const Options& o) {
  const krt::UniqueFd signals = BlockTerminationSignals();
  Scenario scenario = LoadScenarioFile(o.scenarioPath);
  if (o.modem && !scenario.modem) scenario.modem = ModemSpec{};
  Transcript transcript(o.transcriptPath.value_or((std::filesystem::path(o.home) /
                                                   ("krtsim-COM" + std::to_string(o.com) + ".jsonl")).string()));
  PtyLine line;
  krt::ComPortEntry entry{o.com, line.DevicePath(), line.DevicePath(), o.usbDriver};
  ComPortRegistration registration(o.home, entry);
  SimServer server(scenario, line, transcript, o.pace ? o.baud / 10.0 : 0.0);
  transcript.Write({{"event", "ready"},
                    {"com", o.com},
                    {"device", line.DevicePath()},
                    {"driver", o.usbDriver},
                    {"bytesPerSecond", o.pace ? o.baud / 10.0 : 0.0}});
  AnnounceReady(o, line.DevicePath());
  const std::string reason = server.Run(signals.Get());
  transcript.Write({{"event", "exit"}, {"reason", reason}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& e) {
    if (e.what()[0] != '\0') std::cerr << "krtsim: " << e.what() << "\n";
    std::cerr << UsageText;
    return e.what()[0] == '\0' ? 0 : 2;
  }
  try {
    return Serve(options);
  } catch (const ScenarioError& e) {
    std::cerr << "krtsim: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "krtsim: " << e.what() << "\n";
    return 1;
  }
}
