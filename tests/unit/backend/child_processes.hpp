#pragma once
// What the backend's tests look at of the processes the bridge starts: whether one still runs, whether it was
// reaped, and which run now. Reads /proc and never reaps anything itself; safe from any thread.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmote::testing {

// Running: neither gone nor a zombie.
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// No longer a child of ours waiting to be reaped (or never one); the check itself reaps nothing.
inline bool reaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Whether the process is gone for good (ended and reaped) within a generous wait.
inline bool goneWithin(pid_t pid, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while ((running(pid) || !reaped(pid)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running(pid) && reaped(pid);
}

// Our children whose command line holds text, zombies included.
inline std::vector<pid_t> childrenWith(const std::string& text) {
  std::vector<pid_t> found;
  const std::string parent = "\nPPid:\t" + std::to_string(::getpid()) + "\n";
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(it->path() / "status");
    const std::string statusText{std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
    if (statusText.find(parent) == std::string::npos) continue;
    std::ifstream cmdline(it->path() / "cmdline");
    const std::string command{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    if (command.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

}  // namespace quillmote::testing
