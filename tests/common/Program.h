#pragma once
// A program run by a test: started with its standard output and error on
// pipes, which every wait drains (a child never stalls on a full pipe, and
// nothing it wrote is missed), waits that block on the pipes and the
// process with a deadline, never on timing luck.
//
//   krt::testing::Program reader({KRT_KRTAR_PATH, "--headless", "--home", dir},
//                                {.setEnv = {"KRTAR_RUNTIME_DIR=" + run}});
//   ASSERT_TRUE(reader.WaitForOutput("running in", 10000)) << reader.Output();
//   ASSERT_TRUE(reader.WaitForOutputAfter("Cancel Requested", "InActive", 40000));
//
// Texts are looked for in standard output (or, with the Stream argument, in
// standard error), in everything the program wrote from its start on.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace krt::testing {

class Program {
public:
    struct Options {
        std::vector<std::string> setEnv;   // "NAME=value", on top of this process's environment
        std::vector<std::string> unsetEnv; // names removed from it
    };
    enum class Stream { Out, Err };

    // Starts args[0] (a path) with the arguments after it, standard input
    // on /dev/null. Throws std::system_error when it cannot be started.
    explicit Program(const std::vector<std::string>& args, const Options& options = {});
    Program(const std::vector<std::string>& args, Options&& options) : Program(args, options) {}
    // A program still running is killed (SIGKILL) and reaped.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    // A descriptor that becomes readable when the program ends (a pidfd),
    // for callers that wait on more than the program.
    int ExitFd() const { return pidFd_; }

    // Where text is, at or after offset from; std::string::npos when it did
    // not come within timeoutMs, or the program ended without writing it.
    std::size_t WaitForText(const std::string& text, int timeoutMs, std::size_t from = 0, Stream stream = Stream::Out);
    bool WaitForOutput(const std::string& text, int timeoutMs, std::size_t from = 0, Stream stream = Stream::Out)
    {
        return WaitForText(text, timeoutMs, from, stream) != std::string::npos;
    }
    // Waits for text after the first appearance of marker, both within timeoutMs.
    bool WaitForOutputAfter(const std::string& marker, const std::string& text, int timeoutMs,
                            Stream stream = Stream::Out);
    // How often text appears so far.
    std::size_t Count(const std::string& text, Stream stream = Stream::Out);

    // Whether the program has closed the stream (mostly: it has ended; it
    // may take a moment more until it can be reaped).
    bool StreamClosed(Stream stream = Stream::Out) const { return (stream == Stream::Out ? outFd_ : errFd_) < 0; }

    // Everything written so far (what the pipes hold now is taken first).
    const std::string& Output();
    const std::string& ErrorOutput();

    // Waits until the program ends and its pipes are closed; false after timeoutMs.
    bool WaitForExit(int timeoutMs);
    bool Running();
    // The exit code, or 128 + the signal that ended it; std::nullopt while it runs.
    std::optional<int> ExitStatus() const { return exitStatus_; }
    // The signal that ended it, 0 when it exited.
    int TerminatingSignal() const { return signal_; }

    void Signal(int signalNumber);
    // SIGKILL and reap.
    void Kill();

private:
    // Reads what the pipes hold without blocking.
    void Drain();
    // Blocks until output arrives, the program ends or timeoutMs pass.
    void AwaitActivity(int timeoutMs);
    void Reap(bool block);
    std::string& Text(Stream stream) { return stream == Stream::Out ? out_ : err_; }

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> exitStatus_;
    int signal_ = 0;
};

struct ProgramRun {
    bool finished = false; // false: killed after the time limit
    int status = -1;       // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after timeoutMs) and returns what it wrote.
ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs, const Program::Options& options = {});

} // namespace krt::testing
