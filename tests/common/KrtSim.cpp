/*
 * Drives the krtsim simulator through Program: the constructor writes the scenario into the
 * application directory, starts the process and parses its first stdout line for the device path.
 * The transcript is a JSON-lines file that Transcript rereads in full on every call. WaitFor
 * rescans it whenever inotify reports a write or the process's exit descriptor becomes readable,
 * until a line matches or the deadline passes. Terminate sends SIGTERM with a grace period and
 * falls back to Kill.
 */
#include "KrtSim.h"

#include "common/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace krt::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Clamped at zero, so a result of 0 means the deadline has passed, and a poll given it returns at
// once.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A transcript not yet created reads as an empty string, so Transcript then returns no events.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

KrtSim::KrtSim(const std::string& scenarioJson, const std::string& appDir, int comNumber, Options options)
    : appDir_(appDir), comNumber_(comNumber), options_(std::move(options))
{
    const std::filesystem::path dir(appDir);
    // For COM5 the files are krtsim-COM5-scenario.json and krtsim-COM5.jsonl, so simulators on
    // different COM numbers can share one directory.
    const std::string stem = "krtsim-COM" + std::to_string(comNumber);
    const std::string scenarioPath = (dir / (stem + "-scenario.json")).string();
    transcriptPath_ = (dir / (stem + ".jsonl")).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // scenario before the child can read it.
    std::ofstream(scenarioPath, std::ios::binary | std::ios::trunc) << scenarioJson;
    Start(scenarioPath);
    try {
        WaitForReady(options_.readyTimeoutMs);
    } catch (...) {
        // ~KrtSim does not run when the constructor throws, so the simulator is killed and reaped
        // here before the error is passed on.
        Kill();
        throw;
    }
}

KrtSim::~KrtSim()
{
    try {
        if (Running())
            Terminate();
    } catch (...) {
        // a destructor must not throw; Program kills and reaps it at worst
    }
}

void KrtSim::Start(const std::string& scenarioPath)
{
    std::vector<std::string> args{options_.program,
                                  "--scenario",
                                  scenarioPath,
                                  "--home",
                                  appDir_,
                                  "--com",
                                  std::to_string(comNumber_),
                                  "--transcript",
                                  transcriptPath_,
                                  "--baud",
                                  std::to_string(options_.baud)};
    if (!options_.pace)
        args.push_back("--no-pace");
    if (options_.usb) {
        args.push_back("--usb-driver");
        args.push_back("cp210x");
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    program_ = std::make_unique<Program>(args);
}

// The ready line: "KRTSIM READY COM<n> <device>".
void KrtSim::WaitForReady(int timeoutMs)
{
    // The ready line is the first line of stdout, and eol is the index of its newline.
    const size_t eol = program_->WaitForText("\n", timeoutMs);
    if (eol == std::string::npos) {
        // The error tells a simulator that ended early, with its status and stderr, apart from one
        // that is merely slow.
        if (program_->StreamClosed() && program_->WaitForExit(5000))
            throw std::runtime_error("krtsim ended (status " + std::to_string(program_->ExitStatus().value_or(-1)) +
                                     ") before it was ready: " + program_->ErrorOutput());
        throw std::runtime_error("krtsim was not ready within " + std::to_string(timeoutMs) + " ms");
    }
    const std::string first = program_->Output().substr(0, eol);
    std::istringstream line(first);
    std::string word1, word2, com;
    // From "KRTSIM READY COM5 <device>" this takes the device into devicePath_; the COM word is
    // read but not checked.
    line >> word1 >> word2 >> com >> devicePath_;
    if (word1 != "KRTSIM" || word2 != "READY" || devicePath_.empty())
        throw std::runtime_error("krtsim: unexpected first line: " + first);
}

std::vector<nlohmann::json> KrtSim::Transcript() const
{
    std::vector<nlohmann::json> events;
    const std::string text = ReadWholeFile(transcriptPath_);
    size_t begin = 0;
    // Only whole lines: the last one may still be on its way.
    for (size_t eol = text.find('\n'); eol != std::string::npos; eol = text.find('\n', begin)) {
        // Parsing with exceptions off turns a malformed line into a discarded value, which is
        // skipped instead of thrown.
        nlohmann::json event = nlohmann::json::parse(text.begin() + static_cast<long>(begin),
                                                     text.begin() + static_cast<long>(eol), nullptr, false);
        if (!event.is_discarded())
            events.push_back(std::move(event));
        begin = eol + 1;
    }
    return events;
}

std::vector<nlohmann::json> KrtSim::Events(const std::string& event) const
{
    std::vector<nlohmann::json> matching;
    // The vector returned by Transcript lives until the loop ends, so its elements can be moved
    // out.
    for (nlohmann::json& e : Transcript())
        if (e.value("event", "") == event)
            matching.push_back(std::move(e));
    return matching;
}

KrtSim::Predicate KrtSim::Event(const std::string& event)
{
    return [event](const nlohmann::json& e) { return e.value("event", "") == event; };
}

std::optional<nlohmann::json> KrtSim::WaitFor(const Predicate& pred, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        ThrowErrno("inotify_init1");
    inotify_add_watch(watch, transcriptPath_.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    std::optional<nlohmann::json> found;
    while (true) {
        // The whole file is scanned on every pass, so the first matching line in file order is
        // returned, even one written before WaitFor was called.
        for (const nlohmann::json& e : Transcript()) {
            if (pred(e)) {
                found = e;
                break;
            }
        }
        // The check comes after the scan, so a timeoutMs of 0 still looks at the transcript once.
        const int left = RemainingMs(deadline);
        if (found || left == 0)
            break;
        // When the process had already ended, only the inotify descriptor is polled, so the wait
        // lasts until a write or the deadline.
        const bool ended = !program_->Running();
        pollfd fds[2] = {{watch, POLLIN, 0}, {program_->ExitFd(), POLLIN, 0}};
        ::poll(fds, ended ? 1 : 2, left);
        char events[4096];
        // Events are read and thrown away only to empty the descriptor, so the next poll blocks
        // until new writes arrive.
        while (::read(watch, events, sizeof events) > 0) {}
        if (fds[1].revents & POLLIN) {
            // The simulator has ended: one last look at what it wrote.
            for (const nlohmann::json& e : Transcript())
                if (!found && pred(e))
                    found = e;
            // The last look catches lines written between the scan above and the exit.
            break;
        }
    }
    ::close(watch);
    return found;
}

void KrtSim::Kill()
{
    program_->Kill();
}

int KrtSim::Terminate()
{
    if (program_->Running()) {
        program_->Signal(SIGTERM);
        // A process that ends on the SIGTERM reports 143 (128 + 15), unless it catches the signal
        // and exits with its own code.
        if (!program_->WaitForExit(5000))
            Kill();
    }
    return program_->ExitStatus().value_or(-1);
}

bool KrtSim::Running()
{
    return program_->Running();
}

std::string KrtSim::ErrorOutput() const
{
    return program_->ErrorOutput();
}

KrtSimRun RunKrtSimToCompletion(const std::vector<std::string>& args, int timeoutMs, const std::string& program)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The simulator's stdout is collected by RunProgram but not passed on; a run that hits the
    // timeout is killed and reports 137.
    const ProgramRun run = RunProgram(argv, timeoutMs);
    return KrtSimRun{run.status, run.err};
}

} // namespace krt::testing
