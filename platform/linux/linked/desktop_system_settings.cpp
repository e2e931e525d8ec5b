// Starts the desktop's accessibility settings; see desktop_system_settings.hpp.
#include "platform/linux/linked/desktop_system_settings.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/process_spawn.hpp"
#include "wire/system_call_error.hpp"

namespace quillmote {
namespace {

// The settings program runs on after it is started; a waiting thread reaps it whenever it ends, so it never
// stays behind as a zombie. Detached: the program may outlive the window, and nothing waits for its end (the
// thread holds nothing but the pid).
void reapLater(pid_t pid) {
  std::thread([pid] { (void)retryInterrupted([pid] { return waitpid(pid, nullptr, 0); }); }).detach();
}

}  // namespace

DesktopSystemSettings::DesktopSystemSettings(std::vector<Command> commands)
    : commands_(std::move(commands)) {}

std::vector<DesktopSystemSettings::Command> DesktopSystemSettings::defaultCommands() {
  return {
      {"/usr/bin/gnome-control-center", {"universal-access"}},
      {"/usr/bin/systemsettings", {"kcm_access"}},
      {"/usr/bin/systemsettings5", {"kcm_access"}},
      {"/usr/bin/xfce4-accessibility-settings", {}},
      {"/usr/bin/mate-at-properties", {}},
  };
}

void DesktopSystemSettings::openAccessibilitySettings() {
  for (const auto& command : commands_) {
    if (command.program.empty() || command.program.front() != '/' ||
        access(command.program.c_str(), X_OK) != 0) {
      continue;
    }
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    // Its own session: closing the companion's terminal or process group leaves the settings window open.
    const std::optional<pid_t> pid = spawnProcess({.argv = std::move(argv),
                                                   .input = ChildStream::nullDevice(),
                                                   .output = ChildStream::nullDevice(),
                                                   .error = ChildStream::nullDevice(),
                                                   .detach = SpawnRequest::Detach::ownSession});
    if (pid) reapLater(*pid);
    return;
  }
}

}  // namespace quillmote
