#include "KrtSim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace krt::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

struct Child {
  pid_t pid = -1;
  int pidFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// Starts the program with stdout and stderr on pipes of ours and stdin on
// /dev/null. The pipes' read ends are non-blocking.
Child Spawn(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    ThrowErrno("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(rc, std::generic_category(), "cannot start " + args[0]);
  }
  child.stdoutFd = out[0];
  child.stderrFd = err[0];
  fcntl(child.stdoutFd, F_SETFL, O_NONBLOCK);
  fcntl(child.stderrFd, F_SETFL, O_NONBLOCK);
  child.pidFd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  if (child.pidFd < 0) ThrowErrno("pidfd_open");
  return child;
}

// Appends what the pipe holds now; false at end of file.
bool DrainPipe(int fd, std::string& into) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Blocks on the pidfd until the child ends (timeoutMs < 0: no limit), then
// reaps it.
std::optional<int> AwaitExit(pid_t pid, int pidFd, int timeoutMs) {
  pollfd p{pidFd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return DecodeWaitStatus(status);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

KrtSim::KrtSim(const std::string& scenarioJson, const std::string& appDir, int comNumber, Options options)
    : appDir_(appDir), comNumber_(comNumber), options_(std::move(options)) {
  const std::filesystem::path dir(appDir);
  const std::string stem = "krtsim-COM" + std::to_string(comNumber);
  const std::string scenarioPath = (dir / (stem + "-scenario.json")).string();
  transcriptPath_ = (dir / (stem + ".jsonl")).string();
  std::ofstream(scenarioPath, std::ios::binary | std::ios::trunc) << scenarioJson;
  Start(scenarioPath);
  try {
    WaitForReady(options_.readyTimeoutMs);
  } catch (...) {
    Kill();
    CloseFds();
    throw;
  }
}

KrtSim::~KrtSim() {
  try {
    if (Running()) Terminate();
  } catch (...) {
    // a destructor must not throw; the process is reaped below at worst
  }
  if (pid_ > 0 && !exitStatus_) {
    ::kill(pid_, SIGKILL);
    AwaitExit(pid_, pidFd_, -1);
  }
  CloseFds();
}

void KrtSim::Start(const std::string& scenarioPath) {
  std::vector<std::string> args{options_.program, "--scenario", scenarioPath, "--home", appDir_, "--com",
                                std::to_string(comNumber_), "--transcript", transcriptPath_,
                                "--baud", std::to_string(options_.baud)};
  if (!options_.pace) args.push_back("--no-pace");
  if (options_.usb) {
    args.push_back("--usb-driver");
    args.push_back("cp210x");
  }
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  Child child = Spawn(args);
  pid_ = child.pid;
  pidFd_ = child.pidFd;
  stdoutFd_ = child.stdoutFd;
  stderrFd_ = child.stderrFd;
}

// The ready line: "KRTSIM READY COM<n> <device>".
void KrtSim::WaitForReady(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  while (true) {
    const bool open = DrainPipe(stdoutFd_, out);
    DrainPipe(stderrFd_, errorOutput_);
    const size_t eol = out.find('\n');
    if (eol != std::string::npos) {
      std::istringstream line(out.substr(0, eol));
      std::string word1, word2, com;
      line >> word1 >> word2 >> com >> devicePath_;
      if (word1 == "KRTSIM" && word2 == "READY" && !devicePath_.empty()) return;
      throw std::runtime_error("krtsim: unexpected first line: " + out.substr(0, eol));
    }
    if (!open) {
      exitStatus_ = AwaitExit(pid_, pidFd_, -1);
      DrainPipe(stderrFd_, errorOutput_);
      throw std::runtime_error("krtsim ended (status " + std::to_string(exitStatus_.value_or(-1)) +
                               ") before it was ready: " + errorOutput_);
    }
    const int left = RemainingMs(deadline);
    if (left == 0) throw std::runtime_error("krtsim was not ready within " + std::to_string(timeoutMs) + " ms");
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    ::poll(fds, 2, left);
  }
}

std::vector<nlohmann::json> KrtSim::Transcript() const {
  std::vector<nlohmann::json> events;
  const std::string text = ReadWholeFile(transcriptPath_);
  size_t begin = 0;
  // Only whole lines: the last one may still be on its way.
  for (size_t eol = text.find('\n'); eol != std::string::npos; eol = text.find('\n', begin)) {
    nlohmann::json event = nlohmann::json::parse(text.begin() + static_cast<long>(begin),
                                                 text.begin() + static_cast<long>(eol), nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
    begin = eol + 1;
  }
  return events;
}

std::vector<nlohmann::json> KrtSim::Events(const std::string& event) const {
  std::vector<nlohmann::json> matching;
  for (nlohmann::json& e : Transcript())
    if (e.value("event", "") == event) matching.push_back(std::move(e));
  return matching;
}

KrtSim::Predicate KrtSim::Event(const std::string& event) {
  return [event](const nlohmann::json& e) { return e.value("event", "") == event; };
}

std::optional<nlohmann::json> KrtSim::WaitFor(const Predicate& pred, int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) ThrowErrno("inotify_init1");
  inotify_add_watch(watch, transcriptPath_.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  std::optional<nlohmann::json> found;
  while (true) {
    for (const nlohmann::json& e : Transcript()) {
      if (pred(e)) {
        found = e;
        break;
      }
    }
    const int left = RemainingMs(deadline);
    if (found || left == 0) break;
    pollfd fds[2] = {{watch, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    ::poll(fds, exitStatus_ ? 1 : 2, left);
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    if (fds[1].revents & POLLIN) {
      // The simulator has ended: one last look at what it wrote.
      for (const nlohmann::json& e : Transcript())
        if (!found && pred(e)) found = e;
      break;
    }
  }
  ::close(watch);
  return found;
}

void KrtSim::Kill() {
  if (pid_ <= 0 || exitStatus_) return;
  ::kill(pid_, SIGKILL);
  exitStatus_ = AwaitExit(pid_, pidFd_, -1);
}

int KrtSim::Terminate() {
  if (pid_ <= 0) return -1;
  if (!exitStatus_) {
    ::kill(pid_, SIGTERM);
    exitStatus_ = AwaitExit(pid_, pidFd_, 5000);
    if (!exitStatus_) Kill();
  }
  return exitStatus_.value_or(-1);
}

bool KrtSim::Running() {
  if (exitStatus_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) exitStatus_ = DecodeWaitStatus(status);
  return rc == 0;
}

std::string KrtSim::ErrorOutput() const {
  if (stderrFd_ >= 0) DrainPipe(stderrFd_, errorOutput_);
  return errorOutput_;
}

void KrtSim::CloseFds() {
  for (int* fd : {&pidFd_, &stdoutFd_, &stderrFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

KrtSimRun RunKrtSimToCompletion(const std::vector<std::string>& args, int timeoutMs, const std::string& program) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child = Spawn(argv);
  KrtSimRun run;
  std::optional<int> status = AwaitExit(child.pid, child.pidFd, timeoutMs);
  if (!status) {
    ::kill(child.pid, SIGKILL);
    status = AwaitExit(child.pid, child.pidFd, -1);
  }
  run.exitStatus = status.value_or(-1);
  DrainPipe(child.stderrFd, run.errorOutput);
  for (int fd : {child.pidFd, child.stdoutFd, child.stderrFd}) ::close(fd);
  return run;
}

}  // namespace krt::testing
