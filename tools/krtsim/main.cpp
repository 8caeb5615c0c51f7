// krtsim: a downloader on a pseudo-terminal, for the tests and the demo
// (krtsim --help lists the options).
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
#include "support/CommandLine.h"

namespace {

using namespace krt::sim;

// Parsed command-line settings; the defaults here apply when an option is absent.
struct Options {
    std::string scenarioPath;
    std::string home;
    int com = 0;
    std::string usbDriver;
    bool pace = true;
    // Also serves as the fallback passed to IntValue for --baud.
    int baud = 19200;
    std::optional<std::string> transcriptPath;
    // -1 means the announcement goes to standard output.
    int readyFd = -1;
    bool modem = false;
};

krt::TzCommandLine MakeCommandLine()
{
    krt::TzProgramText text;
    text.Name = "krtsim";
    text.Usage = {"--scenario FILE.json --home APPDIR --com N [OPTION]..."};
    text.Description = "Plays a downloader (and the wands placed in it) on a pseudo-terminal, for the\n"
                       "tests and the demo. The terminal is entered into APPDIR/ComPorts.ini as COM N,\n"
                       "so that the reader finds it like a real port; \"KRTSIM READY COM<N> <device>\"\n"
                       "is announced once it serves. It answers the downloader protocol as the\n"
                       "scenario says (wands placed and removed over time, faults per command) and\n"
                       "writes every frame and event to a transcript (JSON lines), until SIGTERM or\n"
                       "SIGINT or the scenario's end; then it removes its entry again.";
    text.ExitCodes = {{0, "the scenario ended or a signal ended the simulator"},
                      {1, "the pseudo-terminal or the transcript failed"},
                      {2, "bad usage or a bad scenario (the reason on standard error)"}};
    text.MoreInfo = "man krtsim; tools/krtsim/README.md (scenario keys, faults, transcript events)";
    return krt::TzCommandLine(
        text, {{"scenario", 0, "FILE", "the scenario (JSON); required"},
               {"home", 0, "APPDIR", "the application directory whose ComPorts.ini gets the\nentry; required"},
               {"com", 0, "N", "the COM number to pose as, 1..99; required"},
               {"usb-driver", 0, "DRIVER", "the driver tag of the entry (cp210x: a Silicon Labs\nUSB downloader)"},
               {"no-pace", 0, "", "answer at once instead of at the line's byte rate"},
               {"baud", 0, "RATE", "the line rate the answers are paced to\n(default 19200)"},
               {"transcript", 0, "FILE", "where the transcript goes\n(default APPDIR/krtsim-COM<N>.jsonl)"},
               {"ready-fd", 0, "FD", "announce readiness on this descriptor instead of\nstandard output"},
               {"modem", 0, "", "put a Hayes modem in front of the downloader"}});
}

Options OptionsFrom(const krt::TzParsedArgs& args)
{
    Options o;
    o.scenarioPath = args.Value("scenario");
    o.home = args.Value("home");
    // The default of 0 lies outside 1..99 and marks --com as missing for the check below.
    o.com = args.IntValue("com", 1, 99, 0);
    o.usbDriver = args.Value("usb-driver");
    o.pace = !args.Has("no-pace");
    o.modem = args.Has("modem");
    o.baud = args.IntValue("baud", 50, 4000000, o.baud);
    if (args.Has("transcript"))
        o.transcriptPath = args.Value("transcript");
    // Stays -1 unless --ready-fd is given.
    o.readyFd = args.IntValue("ready-fd", 0, 65535, -1);
    if (o.scenarioPath.empty() || o.home.empty() || o.com == 0)
        throw krt::TzUsageError("--scenario, --home and --com are required");
    // Checked here so that a missing directory is reported as misuse (exit 2) rather than as a
    // later line failure.
    if (!std::filesystem::is_directory(o.home))
        throw krt::TzUsageError("no such application directory: " + o.home);
    return o;
}

// The table entry lives exactly as long as the simulator serves.
class ComPortRegistration {
public:
    // If WriteComPortEntry throws, the object is never constructed and its destructor never runs,
    // so no removal is attempted.
    ComPortRegistration(const std::string& home, const krt::ComPortEntry& entry) : home_(home), com_(entry.comNumber)
    {
        krt::WriteComPortEntry(home, entry);
    }
    ~ComPortRegistration()
    {
        // A destructor must not throw, so a failed removal is only reported on stderr.
        try {
            krt::RemoveComPortEntry(home_, com_);
        } catch (const std::exception& e) {
            std::cerr << "krtsim: could not remove COM" << com_ << " from the table: " << e.what() << "\n";
        }
    }
    // Non-copyable, so the entry can be removed only once.
    ComPortRegistration(const ComPortRegistration&) = delete;
    ComPortRegistration& operator=(const ComPortRegistration&) = delete;

private:
    std::string home_;
    int com_;
};

// Termination requests arrive on a descriptor, so the serving loop sees
// them in its poll() like any other input.
krt::UniqueFd BlockTerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // The signals must be blocked before the signalfd is read; otherwise their default action
    // would end the process before the loop sees them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writes to a closed ready descriptor or line then fail with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    krt::UniqueFd fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "signalfd");
    return fd;
}

void AnnounceReady(const Options& o, const std::string& device)
{
    const std::string line = "KRTSIM READY COM" + std::to_string(o.com) + " " + device + "\n";
    const int fd = o.readyFd >= 0 ? o.readyFd : STDOUT_FILENO;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nobody listens: serve anyway
        done += static_cast<size_t>(n);
    }
    // Closing the descriptor gives its reader end-of-file after the one line; standard output
    // stays open.
    if (o.readyFd >= 0 && o.readyFd != STDOUT_FILENO)
        ::close(o.readyFd);
}

int Serve(const Options& o)
{
    // Blocked first, so a signal that arrives during setup waits in the descriptor and the
    // registration is still removed on the way out.
    const krt::UniqueFd signals = BlockTerminationSignals();
    Scenario scenario = LoadScenarioFile(o.scenarioPath);
    // --modem adds a default modem only when the scenario does not already define one.
    if (o.modem && !scenario.modem)
        scenario.modem = ModemSpec{};
    // For example, home /tmp/app with COM 3 and no --transcript gives /tmp/app/krtsim-COM3.jsonl.
    Transcript transcript(o.transcriptPath.value_or(
        (std::filesystem::path(o.home) / ("krtsim-COM" + std::to_string(o.com) + ".jsonl")).string()));
    PtyLine line;
    krt::ComPortEntry entry{o.com, line.DevicePath(), line.DevicePath(), o.usbDriver};
    // Declared after line and before server, so destruction removes the entry after the server
    // stops and before the terminal closes.
    ComPortRegistration registration(o.home, entry);
    // Ten bit times per byte on the line: 19200 baud gives 1920 bytes per second; 0 means unpaced.
    SimServer server(scenario, line, transcript, o.pace ? o.baud / 10.0 : 0.0);
    transcript.Write({{"event", "ready"},
                      {"com", o.com},
                      {"device", line.DevicePath()},
                      {"driver", o.usbDriver},
                      {"bytesPerSecond", o.pace ? o.baud / 10.0 : 0.0}});
    // Announced only after the entry is written and the ready event is logged, so a listener can
    // open the port at once.
    AnnounceReady(o, line.DevicePath());
    const std::string reason = server.Run(signals.Get());
    transcript.Write({{"event", "exit"}, {"reason", reason}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    krt::TzCommandLine commandLine = MakeCommandLine();
    // A value means the parser has already handled help or a parse error, and that code is
    // returned.
    if (const auto exitCode = commandLine.ParseOrExit(argc, argv))
        return *exitCode;
    Options options;
    try {
        options = OptionsFrom(commandLine.Args());
    } catch (const krt::TzUsageError& e) {
        return commandLine.ReportMisuse(e.what());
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
