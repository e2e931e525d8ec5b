// The child gets its own process group so that the time limit reaches everything it started: a grandchild
// that inherited the pipe would otherwise keep the read open, and a script that ignores SIGTERM would hold
// the script thread. The child is never reaped before the group is signalled, so its id (the group's id)
// cannot be reused by an unrelated process meanwhile.
#include "backend/script_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process_spawn.hpp"

namespace quillmote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds killGrace{200};
constexpr std::chrono::milliseconds exitPoll{5};

// Keeps the newest whole lines within a byte budget, so a runaway script cannot exhaust memory.
class OutputTail {
 public:
  explicit OutputTail(std::size_t keepBytes) : keep_(keepBytes) {}

  void append(const char* data, std::size_t size) {
    std::string_view bytes(data, size);
    if (skipping_) {
      const std::size_t lf = bytes.find('\n');
      if (lf == std::string_view::npos) return;
      bytes.remove_prefix(lf + 1);
      skipping_ = false;
    }
    text_.append(bytes);
    if (text_.size() <= 2 * keep_) return;
    const std::size_t lf = text_.find('\n', text_.size() - keep_);
    if (lf == std::string::npos) {
      text_.clear();
      skipping_ = true;
    } else {
      text_.erase(0, lf + 1);
    }
  }

  std::string take() && {
    if (text_.size() > keep_) {
      const std::size_t cut = text_.size() - keep_;
      const std::size_t lf = text_[cut - 1] == '\n' ? cut - 1 : text_.find('\n', cut);
      text_.erase(0, lf == std::string::npos ? text_.size() : lf + 1);
    }
    return std::move(text_);
  }

 private:
  std::size_t keep_;
  std::string text_;
  bool skipping_ = false;
};

// Whether the child has ended by the deadline; it stays unreaped (a zombie keeps its id reserved).
bool exitedBy(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid) return true;
    if (rc != 0 && errno == ECHILD) return true;  // someone else reaped it already
    if (rc != 0 && errno != EINTR) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(exitPoll);
  }
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void terminateGroup(pid_t pid) {
  killpg(pid, SIGTERM);
  (void)exitedBy(pid, Clock::now() + killGrace);
  // Also reaches whatever else of the group ignored SIGTERM, even when the script itself has gone.
  killpg(pid, SIGKILL);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads until end of file or the deadline; true when end of file was reached.
bool readUntil(int fd, Clock::time_point deadline, OutputTail& out) {
  char buffer[64 * 1024];
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR && errno != EAGAIN) {
      return true;
    }
  }
}

}  // namespace

std::optional<std::string> runCapturing(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                        std::size_t keepBytes) {
  if (argv.empty()) return std::nullopt;

  // Both ends close on exec, so no other program spawned meanwhile can hold the pipe open.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  if (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;

  const Clock::time_point deadline = Clock::now() + limit;
  const std::optional<pid_t> started = spawnProcess({.argv = argv,
                                                     .output = ChildStream::descriptor(writeEnd.get()),
                                                     .error = ChildStream::nullDevice(),
                                                     .detach = SpawnRequest::Detach::ownGroup});
  if (!started) return std::nullopt;
  const pid_t pid = *started;
  writeEnd.reset();

  OutputTail out(keepBytes);
  const bool ended = readUntil(readEnd.get(), deadline, out) && exitedBy(pid, deadline);
  readEnd.reset();
  if (!ended) terminateGroup(pid);
  reap(pid);
  return std::move(out).take();
}

}  // namespace quillmote
