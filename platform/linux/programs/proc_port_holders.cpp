// PortHolders from /proc: the listening sockets of /proc/net/tcp and tcp6 (state 0A) on the port, then the
// processes whose descriptors name the socket's inode. Another user's /proc/PID/fd cannot be opened; that
// socket then has its owner's uid and no process.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/port_holders.hpp"

namespace quillmote {
namespace {

// A lookup goes from port to socket row to inode, then from inode to a process whose descriptor
// links name it, and last to that process's name and arguments. The socket row alone decides
// whether there is a listener; failing to find its process only leaves those later fields empty.
constexpr const char* listenState = "0A";

struct Socket {
  uid_t uid;
  std::string inode;
};

// The first listening row on the port wins, whatever its local address. A table that cannot be
// opened yields no rows and so reads as no listener.
std::optional<Socket> listeningSocket(const std::string& table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, inode;
    unsigned long uid = 0;
    // timer is filled twice because the timeout column between uid and inode is not needed either.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timer >> inode;
    if (!fields || state != listenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is the hexadecimal part after the last colon: 0100007F:1F90 gives 1F90, which is
    // 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    return Socket{static_cast<uid_t>(uid), inode};
  }
  return std::nullopt;
}

std::string readLink(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  // readlink writes no terminating NUL, so the length has to come from its return value.
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool holds(const std::string& process, const std::string& wanted) {
  DIR* fds = ::opendir((process + "/fd").c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (readLink(process + "/fd/" + entry->d_name) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

void describe(const std::string& process, PortListener& listener) {
  std::string exe = readLink(process + "/exe");
  // The kernel's suffix for an unlinked binary is 10 characters long, counting its leading space.
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  if (!exe.empty()) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    listener.program = exe.substr(exe.rfind('/') + 1);
  } else {
    std::ifstream comm(process + "/comm");
    std::getline(comm, listener.program);
  }
  std::ifstream cmdline(process + "/cmdline");
  for (std::string argument; std::getline(cmdline, argument, '\0');) listener.arguments.push_back(argument);
}

class ProcPortHolders final : public PortHolders {
 public:
  std::optional<PortListener> listenerOn(std::uint16_t port) override {
    // When both tables have a listener on the port, the tcp6 one is reported.
    auto socket = listeningSocket("/proc/net/tcp6", port);
    if (!socket) socket = listeningSocket("/proc/net/tcp", port);
    if (!socket) return std::nullopt;
    PortListener listener{.uid = socket->uid, .pid = std::nullopt, .program = {}, .arguments = {}};
    // This must match the descriptor's link text exactly, for example socket:[48213].
    const std::string wanted = "socket:[" + socket->inode + "]";
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return listener;
    while (const dirent* entry = ::readdir(proc)) {
      if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
      const std::string process = std::string("/proc/") + entry->d_name;
      if (!holds(process, wanted)) continue;
      listener.pid = static_cast<pid_t>(std::stol(entry->d_name));
      describe(process, listener);
      // Several processes can share one socket, as after a fork; the first one found is reported.
      break;
    }
    ::closedir(proc);
    return listener;
  }
};

}  // namespace

std::unique_ptr<PortHolders> makeLinuxPortHolders() {
  return std::make_unique<ProcPortHolders>();
}

}  // namespace quillmote
