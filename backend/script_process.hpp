#pragma once
// One script process kept between requests and spoken to in lines: requests on its standard input, answers on
// its standard output. Used by one thread at a time (the backend's script thread). Never throws; end() and
// the destructor end the process's whole group and reap it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/output_lines.hpp"
#include "platform/child_process.hpp"

namespace quillmote {

class ScriptProcess {
 public:
  using Clock = ChildProcess::Clock;

  // Starts argv[0] (an absolute path, no search) with argv as startChildProcess does. Lines of output longer
  // than lineLimit bytes are dropped unread. Nothing when the program cannot be started.
  [[nodiscard]] static std::unique_ptr<ScriptProcess> start(const std::vector<std::string>& argv,
                                                            std::size_t lineLimit);
  // Speaks to a process already started.
  ScriptProcess(std::unique_ptr<ChildProcess> process, std::size_t lineLimit);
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

  [[nodiscard]] int pid() const { return process_->id(); }

 private:
  void dropOutput();

  std::unique_ptr<ChildProcess> process_;
  OutputLines lines_;
  std::string chunk_;  // what the last read gave
  bool outputEnded_ = false;
  bool sentBefore_ = false;
  bool ended_ = false;
};

}  // namespace quillmote
