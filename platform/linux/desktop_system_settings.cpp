// Starts the desktop's accessibility settings; see desktop_system_settings.hpp.
#include "platform/linux/desktop_system_settings.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace quillmote {
namespace {

// The settings program runs on after it is started; a waiting thread reaps it whenever it ends, so it never
// stays behind as a zombie.
void reapLater(pid_t pid) {
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                       0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: closing the companion's terminal or process group leaves the settings window open.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int status =
        posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (status == 0) reapLater(pid);
    return;
  }
}

}  // namespace quillmote
