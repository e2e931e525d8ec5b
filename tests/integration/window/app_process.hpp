#pragma once
// Runs the built quillmote-companion (and other helper commands) from an integration test, inside the test's
// headless session: start with arguments, find and close its window like a window manager would, read what
// it printed and how it ended. One test thread; every process started here is stopped by its owner.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmote::testing {

// A fresh folder of its own under /tmp, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program under $QUILLMOTE_BIN_DIR (the build's bin folder).
[[nodiscard]] std::string binPath(const std::string& program);

// The full path of an installed program: the first in PATH, else in the administrator's folders
// (/usr/local/sbin, /usr/sbin, /sbin), which an ordinary user's PATH leaves out on Debian; nothing when none
// is there.
[[nodiscard]] std::optional<std::string> systemProgram(const std::string& name);

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally in time
  std::string out;  // standard output
};

// Runs argv to its end (killed after limit), standard error discarded.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = std::chrono::seconds(60));

class AppProcess {
 public:
  // Starts quillmote-companion with these arguments; its standard output goes to a file in folder. A
  // launcher (a command that ends by exec'ing the rest of its arguments) goes before the app's path.
  AppProcess(const std::vector<std::string>& arguments, const TempFolder& folder,
             const std::vector<std::string>& launcher = {});
  ~AppProcess();  // kills the process if it still runs
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Its exit status once it has exited by itself within limit; nothing otherwise.
  std::optional<int> waitExit(std::chrono::seconds limit);
  [[nodiscard]] std::string output() const;
  [[nodiscard]] std::string errors() const;  // its standard error, for failure messages

  // The id of its visible top-level window titled "Quillmote Companion", once there (generous wait).
  std::optional<unsigned long> waitWindow(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void closeWindow(unsigned long window);
// Clicks the left button at a point given in window coordinates.
void clickAt(unsigned long window, int x, int y);
// The window's size and its fixed-size hints: {width, height, min w, min h, max w, max h}.
std::vector<int> windowSizes(unsigned long window);
// Saves a screenshot of the window as PNG.
bool screenshot(unsigned long window, const std::string& png);
// What zbarimg reads from a PNG (its text with the trailing line feed), or nothing when it finds no code.
std::optional<std::string> decodeQr(const std::string& png);
// Where screenshots are kept: $QUILLMOTE_TEST_ARTIFACTS, or the folder given.
std::string artifactPath(const std::string& name, const TempFolder& fallback);

}  // namespace quillmote::testing
