// See app_process.hpp.
#include "app_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts child processes with their output sent to files, then polls them for exit and reads those
// files back. runCommand does this in one call for helper tools, while AppProcess keeps the pid
// across calls so that a test can act on the window in between. The window functions take the id
// that waitWindow returns and either run a command-line tool through runCommand or open a short X
// connection of their own. A pid is held until waitFor or stop has reaped it.
extern char** environ;

namespace quillmote::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// while it is in use. The closing null is what ends an argv for exec.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Takes args by value because argvOf needs writable strings that live through the posix_spawnp
// call. Returns -1 when the start fails.
pid_t spawn(std::vector<std::string> args, const std::string& outPath,
            const std::string& errPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto argv = argvOf(args);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Polls every 20 ms and reaps the child when it ends. Death by a signal gives the value -1,
// whereas nothing means that time ran out or waitpid failed. The deadline is tested after waitpid,
// so even a zero limit checks once.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Needs the pid of a child not yet reaped: kill would take -1 as every process it may signal. The
// blocking waitpid leaves no zombie.
void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Display {
  ::Display* display = XOpenDisplay(nullptr);
  ~Display() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = "/tmp/quillmote-window-test.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place. If it fails, path_ stays empty and the
  // destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string binPath(const std::string& program) {
  const char* dir = std::getenv("QUILLMOTE_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + program;
}

std::optional<std::string> systemProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  folders += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    // Empty and relative entries depend on the current directory, so they cannot give a full path.
    // An unset PATH also yields one empty entry, before the first added colon.
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/" + name;
    std::error_code ignored;
    // X_OK holds for searchable folders too, hence the second test.
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ignored)) {
      return candidate;
    }
  }
  return std::nullopt;
}

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  TempFolder folder;
  const std::string out = folder.path() + "/out";
  CommandResult result;
  const pid_t pid = spawn(argv, out);
  if (pid < 0) return result;
  if (auto status = waitFor(pid, limit)) {
    result.status = *status;
  } else {
    // After a timeout the status stays -1, but what the command had printed so far is still
    // returned.
    stop(pid);
  }
  result.out = slurp(out);
  return result;
}

AppProcess::AppProcess(const std::vector<std::string>& arguments, const TempFolder& folder,
                       const std::vector<std::string>& launcher)
    : outPath_(folder.path() + "/app-stdout"), errPath_(folder.path() + "/app-stderr") {
  std::vector<std::string> args = launcher;
  args.push_back(binPath("quillmote-companion"));
  args.insert(args.end(), arguments.begin(), arguments.end());
  pid_ = spawn(args, outPath_, errPath_);
}

AppProcess::~AppProcess() {
  if (pid_ > 0) stop(pid_);
}

std::optional<int> AppProcess::waitExit(std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto status = waitFor(pid_, limit);
  // The pid is reaped and may be reused, so the destructor must not kill it. A second waitExit
  // returns nothing.
  if (status) pid_ = -1;
  return status;
}

std::string AppProcess::output() const {
  return slurp(outPath_);
}

std::string AppProcess::errors() const {
  return slurp(errPath_);
}

std::optional<unsigned long> AppProcess::waitWindow(std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end && pid_ > 0) {
    const auto found = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_),
                                   "--name", "^Quillmote Companion$"},
                                  std::chrono::seconds(20));
    // stoul stops at the line feed, so "4194307\n4194310\n" gives 4194307, the first match.
    if (found.status == 0 && !found.out.empty()) return std::stoul(found.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void closeWindow(unsigned long window) {
  Display x;
  if (x.display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, window, False, NoEventMask, &event);
  XFlush(x.display);
}

void clickAt(unsigned long window, int x, int y) {
  runCommand({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
              std::to_string(y), "click", "1"});
}

std::vector<int> windowSizes(unsigned long window) {
  Display x;
  if (x.display == nullptr) return {};
  XWindowAttributes attributes{};
  XGetWindowAttributes(x.display, window, &attributes);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(x.display, window, &hints, &supplied);
  // Without size hints from the window, the last four values stay 0.
  return {attributes.width, attributes.height, hints.min_width,
          hints.min_height, hints.max_width,   hints.max_height};
}

bool screenshot(unsigned long window, const std::string& png) {
  return runCommand({"import", "-window", std::to_string(window), png}).status == 0;
}

std::optional<std::string> decodeQr(const std::string& png) {
  auto result = runCommand({"zbarimg", "--nodbus", "--raw", "-q", png});
  if (result.status != 0) return std::nullopt;
  return result.out;
}

std::string artifactPath(const std::string& name, const TempFolder& fallback) {
  const char* dir = std::getenv("QUILLMOTE_TEST_ARTIFACTS");
  // A variable set to empty counts as unset.
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : fallback.path();
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

}  // namespace quillmote::testing
