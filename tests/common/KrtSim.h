#pragma once
// Runs the downloader simulator `krtsim` for a test: starts it on a scenario
// in the test's application directory, waits until it announces its port,
// reads its transcript, and stops it (or kills it, to pull the plug).
//
//   krt::testing::KrtSim sim(R"({"wand": {"records": {"count": 25}}})", dir.str(), 5);
//   ... open COM5 (the entry is in dir/ComPorts.ini) and talk to it ...
//   auto cleared = sim.WaitFor(krt::testing::KrtSim::Event("wandCleared"), 2000);
//
// Every wait blocks on a descriptor with a deadline: the ready line on a
// pipe (through Program), the transcript through inotify, the process
// through a pidfd.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace krt::testing {

class Program;

// The simulator program the test was built with.
inline std::string KrtSimProgramPath()
{
#ifdef KRT_KRTSIM_PATH
    return KRT_KRTSIM_PATH;
#else
    return "krtsim";
#endif
}

class KrtSim {
public:
    struct Options {
        bool pace = false; // paced to the baud rate, as a real line
        bool usb = false;  // enter the port as a Silicon Labs (cp210x) USB downloader
        int baud = 19200;
        int readyTimeoutMs = 10000;
        std::vector<std::string> extraArgs;
        std::string program = KrtSimProgramPath();
    };
    using Predicate = std::function<bool(const nlohmann::json&)>;

    // Starts the simulator; throws std::runtime_error with its error output
    // when it does not become ready.
    KrtSim(const std::string& scenarioJson, const std::string& appDir, int comNumber, Options options);
    KrtSim(const std::string& scenarioJson, const std::string& appDir, int comNumber)
        : KrtSim(scenarioJson, appDir, comNumber, Options{})
    {}
    // Stops it with SIGTERM (SIGKILL when it does not end within 5 s).
    ~KrtSim();
    KrtSim(const KrtSim&) = delete;
    KrtSim& operator=(const KrtSim&) = delete;

    int ComNumber() const { return comNumber_; }
    const std::string& DevicePath() const { return devicePath_; }
    const std::string& TranscriptPath() const { return transcriptPath_; }

    // Every complete line of the transcript so far.
    std::vector<nlohmann::json> Transcript() const;
    // The transcript lines whose "event" is `event`.
    std::vector<nlohmann::json> Events(const std::string& event) const;
    // Waits until a transcript line satisfies `pred` and returns it; nullopt
    // after timeoutMs or when the simulator has ended without one.
    std::optional<nlohmann::json> WaitFor(const Predicate& pred, int timeoutMs) const;
    static Predicate Event(const std::string& event);

    // Pulls the plug: SIGKILL, then reaps the process.
    void Kill();
    // SIGTERM and wait; returns the exit status (128 + signal when killed).
    int Terminate();
    bool Running();
    // What the simulator wrote to stderr so far.
    std::string ErrorOutput() const;

private:
    void Start(const std::string& scenarioPath);
    void WaitForReady(int timeoutMs);

    std::string appDir_;
    int comNumber_;
    Options options_;
    std::string transcriptPath_;
    std::string devicePath_;
    std::unique_ptr<Program> program_;
};

// Runs krtsim on a scenario that it is expected to refuse and returns its
// exit status and error output (it is killed after timeoutMs if it serves).
struct KrtSimRun {
    int exitStatus = -1;
    std::string errorOutput;
};
KrtSimRun RunKrtSimToCompletion(const std::vector<std::string>& args, int timeoutMs,
                                const std::string& program = KrtSimProgramPath());

} // namespace krt::testing
