#pragma once
// One script process kept between requests and spoken to in lines: requests on its standard input, answers on
// its standard output. Used by one thread at a time (the backend's script thread). Never throws; end() and
// the destructor end the process's whole group and reap it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmote {

class ScriptProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts argv[0] (an absolute path, no search) with argv in a process group of its own: standard input and
  // output pipes to us, standard error the null device, environment and working directory inherited, no other
  // descriptor of the companion's. Lines of output longer than lineLimit bytes are dropped unread. Nothing
  // when the program cannot be started.
  [[nodiscard]] static std::unique_ptr<ScriptProcess> start(const std::vector<std::string>& argv,
                                                            std::size_t lineLimit);
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  // Whether it has exited or closed its output, so that it can answer nothing more; never blocks.
  [[nodiscard]] bool ended();

  // Writes line by the deadline, after dropping every line of output not yet taken: whatever the process
  // wrote before this request cannot answer it. False when the line did not go out in time or the process
  // no longer reads its input.
  [[nodiscard]] bool send(std::string_view line, Clock::time_point deadline);

  enum class Read { line, timedOut, ended };
  // The next non-empty line of output, without its line feed; at the end of output an unfinished last line
  // counts as a line.
  [[nodiscard]] Read nextLine(Clock::time_point deadline, std::string& line);

  // Ends the process's group (SIGTERM, then SIGKILL after a short grace) and reaps the process.
  void end();

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  ScriptProcess(pid_t pid, int input, int output, std::size_t lineLimit);
  // Keeps what one read finds on the pipe without blocking; false at the end of output.
  bool readAvailable();
  // Keeps bytes of output, dropping any line that grows over lineLimit_.
  void append(std::string_view bytes);
  void dropOutput();
  // A whole line taken from pending_, when it holds one.
  bool takeLine(std::string& line);

  pid_t pid_;
  int input_;
  int output_;
  std::size_t lineLimit_;
  std::string pending_;  // output read but not yet taken, from taken_ on
  std::size_t taken_ = 0;
  bool skipping_ = false;  // inside a line over lineLimit_, dropped up to its line feed
  bool outputEnded_ = false;
  bool sentBefore_ = false;
  bool reaped_ = false;
};

}  // namespace quillmote
