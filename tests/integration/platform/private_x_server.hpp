#pragma once
// An X server of a test's own (Xvfb), which the test may stop, resume or kill, and DISPLAY pointed at it for
// one test.

#include <cstdlib>
#include <string>
#include <vector>

#include "session_helpers.hpp"

namespace quillmote::testing {

// An X server of this test's own, which the test may kill.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (got > 0) display_ = ":" + std::to_string(std::atoi(buffer));
  }
  ~PrivateServer() { kill(); }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Stands the server still (SIGSTOP), as a desktop that freezes does, and lets it go on (SIGCONT).
  void stop() const {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Points DISPLAY elsewhere for one test and back afterwards, whatever the test's outcome.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) : saved_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayOverride() { setenv("DISPLAY", saved_.c_str(), 1); }
  DisplayOverride(const DisplayOverride&) = delete;
  DisplayOverride& operator=(const DisplayOverride&) = delete;

 private:
  std::string saved_;
};

}  // namespace quillmote::testing
