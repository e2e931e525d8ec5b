#pragma once
// Helpers for the platform tests that run inside the headless session: fixture processes, a process table
// that lists only them, a window of the test's own that can hold the focus, and generous waits. Each object
// belongs to the test that made it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmote::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the condition holds or the (generous) limit passes; the result tells which.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quillmote-platform-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The session's accessibility switch, set with the desktop's own tool.
inline void setAccessibility(bool on) {
  const std::string command =
      std::string(
          "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:") +
      (on ? "true" : "false") + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

inline std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fixture program run for the length of one test; stopped and reaped when it goes out of scope.
class FixtureProcess {
 public:
  FixtureProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnvironment);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~FixtureProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A process table listing only the given processes (links to their /proc folders), so that fixtures of tests
// running beside this one on the same machine are never found.
class OwnProcessTable {
 public:
  explicit OwnProcessTable(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) add(pid);
  }
  // Lists one more: a fixture started later in the test.
  void add(pid_t pid) {
    fs::create_directory_symlink("/proc/" + std::to_string(pid), dir_.path() / std::to_string(pid));
  }
  [[nodiscard]] const fs::path& root() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

}  // namespace quillmote::testing
