#pragma once
// A program the companion keeps running and speaks to through pipes: its standard input and output are ours,
// its standard error the null device. Used by one thread at a time; never throws. The destructor ends it as
// end() does.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmote {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ChildProcess() = default;

  // Whether the program has exited; never blocks. An exited program stays unreaped until end(), so that its
  // id cannot name another process meanwhile.
  [[nodiscard]] virtual bool exited() = 0;

  // Writes all of bytes to its input by the deadline. False when they did not go out in time or it no longer
  // reads its input; a program that closed its input never raises SIGPIPE in the companion.
  [[nodiscard]] virtual bool write(std::string_view bytes, Clock::time_point deadline) = 0;

  enum class Output { bytes, none, ended };
  // What one read of its output gives, waiting for some until the deadline (a deadline already past only
  // takes what is there): bytes (then in `bytes`, replacing what it held), none by the deadline, or ended
  // (it closed its output, or the output cannot be read).
  [[nodiscard]] virtual Output read(Clock::time_point deadline, std::string& bytes) = 0;

  // Ends the program's whole process group (SIGTERM, then SIGKILL after a short grace) and reaps it; calling
  // it again does nothing. write() and read() fail afterwards.
  virtual void end() = 0;

  // Its process id, which is also its process group's.
  [[nodiscard]] virtual int id() const = 0;
};

// Starts argv[0] (an absolute path, never looked up in PATH) with argv in a process group of its own, the
// environment and working directory inherited and no descriptor of the companion's beyond the three standard
// ones. Nothing when the program cannot be started. Safe on any thread.
[[nodiscard]] std::unique_ptr<ChildProcess> startChildProcess(const std::vector<std::string>& argv);

}  // namespace quillmote
