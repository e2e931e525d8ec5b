// spawnProcess on posix_spawn; see platform/process_spawn.hpp.
// The closing of every descriptor above 2 happens in the child, after the standard ones are set up: a
// descriptor that another thread opened without close-on-exec a moment before (a library's, or an accepted
// socket before its flag is set) cannot reach the program either.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/process_spawn.hpp"

// Starts a program with posix_spawn and returns its process id, or nothing when setup or the spawn
// fails. spawnProcess lends the request's arguments to the call, while SpawnSetup turns the
// request's streams and detach mode into file actions and attributes. The child performs file
// actions in the order they were added, so that order matters.
extern char** environ;

namespace quillmote {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The redirections must be added before the closing, because their source descriptors may
  // themselves lie above 2.
  bool prepare(const SpawnRequest& request) {
    return stream(request.input, STDIN_FILENO, O_RDONLY) && stream(request.output, STDOUT_FILENO, O_WRONLY) &&
           stream(request.error, STDERR_FILENO, O_WRONLY) &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
           attributes(request.detach);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  bool stream(const ChildStream& stream, int target, int nullMode) {
    if (stream.isInherited()) return true;
    if (stream.isNullDevice())
      return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", nullMode, 0) == 0;
    return posix_spawn_file_actions_adddup2(&actions_, stream.fd(), target) == 0;
  }

  bool attributes(SpawnRequest::Detach detach) {
    // Blocked and ignored signals survive exec, so an empty mask and default dispositions keep
    // this process's signal setup out of the program.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    // The system lets no process change the disposition of these two.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    switch (detach) {
      case SpawnRequest::Detach::none:
        break;
      case SpawnRequest::Detach::ownGroup:
        flags |= POSIX_SPAWN_SETPGROUP;
        break;
      case SpawnRequest::Detach::ownSession:
        flags |= POSIX_SPAWN_SETSID;
        break;
    }
    // The group value counts only with POSIX_SPAWN_SETPGROUP set; 0 then makes the child lead a
    // new group numbered by its own pid.
    return posix_spawnattr_setflags(&attr_, flags) == 0 && posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &defaults) == 0;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::optional<pid_t> spawnProcess(const SpawnRequest& request) {
  // argv[0] doubles as the path to run, and posix_spawn does not search PATH for it.
  if (request.argv.empty() || request.argv.front().empty()) return std::nullopt;
  std::vector<char*> args;
  args.reserve(request.argv.size() + 1);
  // These pointers borrow the request's strings, which must stay unchanged until the spawn
  // returns.
  for (const std::string& arg : request.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.prepare(request)) return std::nullopt;
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ) != 0)
    return std::nullopt;
  return pid;
}

}  // namespace quillmote
