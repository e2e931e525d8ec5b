#pragma once
// Runs the built `quillmote` in tests: to completion with its output captured, or in the background with
// its standard output readable line by line. Waits are bounded; a program that outlives them is killed.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillmote::testing {

struct Finished {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// The path of the built tool, from QUILLMOTE_BIN_DIR.
std::string quillmoteBinary();

Finished runQuillmote(const std::vector<std::string>& args,
                      std::chrono::milliseconds wait = std::chrono::seconds(30));

class Background {
 public:
  // Standard error goes to errFile when one is named, otherwise nowhere.
  explicit Background(const std::vector<std::string>& args, const std::string& errFile = {});
  ~Background();  // kills the program if it still runs
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Standard output so far, reading until it ends with text or the wait runs out.
  std::string outputUntil(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20));
  void signal(int number);
  // Exit status once it has exited by itself, -1 when it has not within wait.
  int wait(std::chrono::milliseconds wait = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  bool reaped_ = false;
};

// A directory of the test's own, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  // Writes a file with the given permissions and gives its path.
  std::string write(const std::string& name, const std::string& content, unsigned mode = 0600) const;

 private:
  std::string path_;
};

}  // namespace quillmote::testing
