/*
 * Spawns a program with stdin on /dev/null, stdout and stderr on non-blocking pipes, and a pidfd
 * that becomes readable when the program ends. Every wait goes through AwaitActivity: it polls the
 * open pipes and, while the program is unreaped, the pidfd, then Drain appends new output to out_
 * and err_ and Reap records the status. Once exitStatus_ is set, Reap does nothing and the pidfd
 * is no longer polled. A pipe's descriptor becomes -1 after end-of-file, which tells the waits
 * that no more text can come.
 */
#include "common/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

extern char** environ;

namespace krt::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// This process's environment with the changes of options.
std::vector<std::string> EnvironmentFor(const Program::Options& options)
{
    std::vector<std::string> env;
    // An entry without '=' counts as a name in full.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    const auto changed = [&](const std::string& name) {
        return std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end() ||
               std::any_of(options.setEnv.begin(), options.setEnv.end(),
                           [&](const std::string& set) { return nameOf(set) == name; });
    };
    for (char** entry = environ; *entry; ++entry) {
        if (!changed(nameOf(*entry)))
            env.emplace_back(*entry);
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

// The pointers point into strings, so the vector must outlive their use and stay unchanged; the
// trailing null ends the argv or envp list.
std::vector<char*> PointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Appends what fd holds now; closes it (and sets it to -1) at its end.
void DrainFd(int& fd, std::string& into)
{
    char buffer[65536];
    while (fd >= 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            ::close(fd);
            fd = -1;
        }
        // Any other read error also returns here, leaving the descriptor open.
        return; // EAGAIN: nothing more for now
    }
}

} // namespace

Program::Program(const std::vector<std::string>& args, const Options& options)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; adddup2 gives descriptors 1 and
    // 2 a copy without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        ThrowErrno(errno, "pipe2");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        ThrowErrno(error, "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null, a child that reads stdin gets end-of-file instead of waiting on the
    // test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = args;
    std::vector<std::string> env = EnvironmentFor(options);
    const int rc =
        ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, PointersTo(argv).data(), PointersTo(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // With pid_ at -1 the later code treats the program as never started.
        pid_ = -1;
        ThrowErrno(rc, "cannot start " + args[0]);
    }
    outFd_ = out[0];
    errFd_ = err[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) {
        const int error = errno;
        // The child is already running; Kill stops and reaps it before the error is thrown.
        Kill();
        ThrowErrno(error, "pidfd_open");
    }
}

Program::~Program()
{
    if (pid_ > 0 && !exitStatus_)
        Kill();
    for (int fd : {pidFd_, outFd_, errFd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Program::Drain()
{
    DrainFd(outFd_, out_);
    DrainFd(errFd_, err_);
}

void Program::AwaitActivity(int timeoutMs)
{
    pollfd fds[3];
    nfds_t count = 0;
    // Closed streams are left out, and the pidfd is polled only until the status is known.
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    }
    if (!exitStatus_)
        fds[count++] = {pidFd_, POLLIN, 0};
    // Both pipes closed and the status known: there is nothing left to wait for.
    if (count == 0)
        return;
    // Readiness and timeout both lead to a drain and a non-blocking reap, and the callers then
    // check their own deadlines.
    while (::poll(fds, count, timeoutMs) < 0 && errno == EINTR) {}
    Drain();
    Reap(false);
}

void Program::Reap(bool block)
{
    if (pid_ <= 0 || exitStatus_)
        return;
    int status = 0;
    pid_t reaped;
    do {
        // With WNOHANG a running child gives 0, so the status stays unset.
        reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_)
        return;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // exit(3) gives 3; SIGKILL (9) gives 137 and signal_ 9.
    exitStatus_ = WIFSIGNALED(status) ? 128 + signal_ : WEXITSTATUS(status);
}

std::size_t Program::WaitForText(const std::string& text, int timeoutMs, std::size_t from, Stream stream)
{
    // A negative timeout counts as zero: a single pass through the loop.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        Drain();
        const std::size_t at = Text(stream).find(text, from);
        if (at != std::string::npos)
            return at;
        // Ended, and everything it wrote has been read: the text never comes.
        const int& fd = stream == Stream::Out ? outFd_ : errFd_;
        // A negative fd means end-of-file has been read and its text drained, so the search above
        // was final.
        if (fd < 0 || RemainingMs(deadline) == 0)
            return std::string::npos;
        AwaitActivity(RemainingMs(deadline));
    }
}

bool Program::WaitForOutputAfter(const std::string& marker, const std::string& text, int timeoutMs, Stream stream)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // The marker and the text share one deadline, and the text is searched from the marker's
    // position.
    const std::size_t markerAt = WaitForText(marker, timeoutMs, 0, stream);
    return markerAt != std::string::npos && WaitForOutput(text, RemainingMs(deadline), markerAt, stream);
}

std::size_t Program::Count(const std::string& text, Stream stream)
{
    Drain();
    const std::string& all = Text(stream);
    std::size_t n = 0;
    // Matches may overlap: "aa" occurs twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

const std::string& Program::Output()
{
    Drain();
    return out_;
}

const std::string& Program::ErrorOutput()
{
    Drain();
    return err_;
}

bool Program::WaitForExit(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        Reap(false);
        if (exitStatus_) {
            // Everything it wrote is in the pipes by now.
            Drain();
            return true;
        }
        if (RemainingMs(deadline) == 0)
            return false;
        AwaitActivity(RemainingMs(deadline));
    }
}

bool Program::Running()
{
    Reap(false);
    return pid_ > 0 && !exitStatus_;
}

void Program::Signal(int signalNumber)
{
    // Running reaps first, so no signal goes to a process that has already been reaped.
    if (Running())
        ::kill(pid_, signalNumber);
}

void Program::Kill()
{
    if (pid_ <= 0 || exitStatus_)
        return;
    ::kill(pid_, SIGKILL);
    // A blocking reap right after SIGKILL waits only for the kill to take effect; the drain then
    // collects what was left in the pipes.
    Reap(true);
    Drain();
}

ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs, const Program::Options& options)
{
    Program program(args, options);
    ProgramRun run;
    run.finished = program.WaitForExit(timeoutMs);
    // A program still running at the timeout is killed, so status becomes 137 and finished stays
    // false.
    if (!run.finished)
        program.Kill();
    run.status = program.ExitStatus().value_or(-1);
    run.out = program.Output();
    run.err = program.ErrorOutput();
    return run;
}

} // namespace krt::testing
