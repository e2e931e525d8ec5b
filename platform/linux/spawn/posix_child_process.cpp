// ChildProcess on pipes and a process group; see platform/child_process.hpp. The program leads a group of its
// own so that ending it reaches everything it started: a grandchild that inherited the output pipe would
// otherwise keep it open, and one that ignores SIGTERM would outlive it. The program is never reaped before
// its group is signalled, so its id (the group's id) cannot be reused by an unrelated process meanwhile.
// Every wait is bounded by the caller's deadline; nothing here wakes up on a timer of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/process_spawn.hpp"
#include "wire/system_call_error.hpp"

namespace quillmote {
namespace {

using Clock = ChildProcess::Clock;

constexpr std::chrono::milliseconds killGrace{200};
constexpr std::chrono::milliseconds exitPoll{5};
constexpr std::size_t chunk = std::size_t{64} * 1024;

// Whether the child has ended by the deadline; it stays unreaped (a zombie keeps its id reserved).
bool exitedBy(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid) return true;
    if (rc != 0 && errno != EINTR) return true;  // ECHILD: someone else reaped it already
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(exitPoll);
  }
}

void terminateGroup(pid_t pid) {
  killpg(pid, SIGTERM);
  (void)exitedBy(pid, Clock::now() + killGrace);
  // Also reaches whatever else of the group ignored SIGTERM, even when the process itself has gone.
  killpg(pid, SIGKILL);
}

void reap(pid_t pid) {
  int status = 0;
  (void)retryInterrupted([&] { return waitpid(pid, &status, 0); });
}

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Writing to a process that closed its input raises SIGPIPE, which would end the companion: the signal is
// blocked on this thread for the write, and one that the write raised is taken off again before the mask
// comes back.
bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

  bool written = true;
  bool broken = false;
  while (!data.empty()) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd, data.data(), data.size()); });
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EAGAIN) {
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      if (Clock::now() < deadline && poll(&p, 1, millisecondsLeft(deadline)) >= 0) continue;
      if (errno == EINTR) continue;
    }
    broken = errno == EPIPE;
    written = false;
    break;
  }

  if (broken && !pendingBefore) {
    const timespec none{};
    (void)retryInterrupted([&] { return sigtimedwait(&pipeSignal, nullptr, &none); });
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixChildProcess() override { end(); }
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;

  bool exited() override {
    if (reaped_) return true;
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    return rc != 0 || info.si_pid == pid_;
  }

  bool write(std::string_view bytes, Clock::time_point deadline) override {
    return !reaped_ && writeAll(input_, bytes, deadline);
  }

  Output read(Clock::time_point deadline, std::string& bytes) override {
    if (reaped_) return Output::ended;
    pollfd p{.fd = output_, .events = POLLIN, .revents = 0};
    const int ready = poll(&p, 1, millisecondsLeft(deadline));
    if (ready < 0) return errno == EINTR ? Output::none : Output::ended;
    if (ready == 0) return Output::none;
    bytes.resize(chunk);
    const ssize_t n = retryInterrupted([&] { return ::read(output_, bytes.data(), bytes.size()); });
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      bytes.clear();
      return Output::ended;
    }
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return n < 0 ? Output::none : Output::bytes;
  }

  void end() override {
    if (reaped_) return;
    close(input_);
    close(output_);
    terminateGroup(pid_);
    reap(pid_);
    reaped_ = true;
  }

  int id() const override { return pid_; }

 private:
  pid_t pid_;
  int input_;
  int output_;
  bool reaped_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return nullptr;
  // Every end closes on exec, so no other program spawned meanwhile can hold a pipe open; ours do not block.
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return nullptr;
  }
  if (fcntl(input[1], F_SETFL, O_NONBLOCK) != 0 || fcntl(output[0], F_SETFL, O_NONBLOCK) != 0) {
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    return nullptr;
  }
  const std::optional<pid_t> started = spawnProcess({.argv = argv,
                                                     .input = ChildStream::descriptor(input[0]),
                                                     .output = ChildStream::descriptor(output[1]),
                                                     .error = ChildStream::nullDevice(),
                                                     .detach = SpawnRequest::Detach::ownGroup});
  close(input[0]);
  close(output[1]);
  if (!started) {
    close(input[1]);
    close(output[0]);
    return nullptr;
  }
  return std::make_unique<PosixChildProcess>(*started, input[1], output[0]);
}

}  // namespace quillmote
