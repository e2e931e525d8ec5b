#pragma once
// Starts an outside program that inherits only its standard input, output and error from the companion.
// Safe to call from any thread at once; the caller owns the started process (it reaps it).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmote {

// What one of the child's standard descriptors is.
class ChildStream {
 public:
  // The companion's own descriptor of that number.
  [[nodiscard]] static ChildStream inherited() { return ChildStream(inheritedFd); }
  // The null device, opened for reading (standard input) or writing.
  [[nodiscard]] static ChildStream nullDevice() { return ChildStream(nullFd); }
  // A descriptor of the caller's (a pipe's end, say), which stays the caller's to close.
  [[nodiscard]] static ChildStream descriptor(int fd) { return ChildStream(fd); }

  [[nodiscard]] bool isInherited() const { return fd_ == inheritedFd; }
  [[nodiscard]] bool isNullDevice() const { return fd_ == nullFd; }
  [[nodiscard]] int fd() const { return fd_; }  // only for descriptor()

 private:
  static constexpr int inheritedFd = -1;
  static constexpr int nullFd = -2;
  explicit ChildStream(int fd) : fd_(fd) {}
  int fd_;
};

struct SpawnRequest {
  // argv[0] is the program's path, run as is (never looked up in PATH). The environment is the companion's.
  std::vector<std::string> argv;
  ChildStream input = ChildStream::inherited();
  ChildStream output = ChildStream::inherited();
  ChildStream error = ChildStream::inherited();
  // ownGroup: the child leads a new process group (its id is the child's), so that one signal reaches all it
  // starts. ownSession: a new session, so that the companion's terminal or group ending leaves it running.
  enum class Detach { none, ownGroup, ownSession } detach = Detach::none;
};

// Starts the program. Every descriptor above standard error is closed in the child, whether or not it was
// opened close-on-exec; the child starts with an empty signal mask and every signal at its default action.
// Gives the child's process id, or nothing when it could not be started (no such program, not executable,
// out of resources); never throws.
[[nodiscard]] std::optional<pid_t> spawnProcess(const SpawnRequest& request);

}  // namespace quillmote
