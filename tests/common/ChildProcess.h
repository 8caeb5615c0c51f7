#pragma once
// Running a piece of a test in a forked child process. The child never
// returns into the test framework: it leaves with _exit and the body's
// result as exit code.
#include <sys/types.h>

#include <functional>
#include <string>

namespace krt::testing {

class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The exit code, or 128 + signal number when a signal ended it.
    int Wait();
    void Kill(); // SIGKILL and reap: a crash that runs no clean-up

private:
    pid_t pid_ = -1;
};

// A one-way signal between processes: one side Notify()s with a byte, the
// other waits for it with a time limit.
class Pipe {
public:
    Pipe();
    ~Pipe();
    void Notify(char byte = '!');
    // The byte received, or 0 when none came within timeoutMs.
    char WaitForByte(int timeoutMs);

private:
    int fds_[2];
};

// Runs body in a child process and kills it (SIGKILL: no clean-up, no
// destructors) at the moment body calls the function it is given, which
// never returns. True when the child got there within timeoutMs.
using ReachedPoint = std::function<void()>;
bool KillChildAtPoint(const std::function<void(const ReachedPoint& reached)>& body, int timeoutMs = 20000);

} // namespace krt::testing
