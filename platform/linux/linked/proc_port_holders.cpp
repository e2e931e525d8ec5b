// PortHolders from /proc: the listening sockets of /proc/net/tcp and tcp6 (state 0A) on the port, then the
// processes whose descriptors name the socket's inode. Another user's /proc/PID/fd cannot be opened; that
// socket then has its owner's uid and no process.
#include "platform/linux/linked/proc_port_holders.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/linux/proc/proc_process.hpp"

namespace quillmote {
namespace {

constexpr const char* listenState = "0A";

struct Socket {
  uid_t uid;
  std::string inode;
};

std::optional<Socket> listeningSocket(const std::string& table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, inode;
    unsigned long uid = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timer >> inode;
    if (!fields || state != listenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    return Socket{static_cast<uid_t>(uid), inode};
  }
  return std::nullopt;
}

std::string readLink(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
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

// A process whose executable cannot be read (one that made itself non-dumpable) is the program its command
// line names.
void describe(const std::string& process, PortListener& listener) {
  listener.program = proc::executableName(process);
  listener.arguments = proc::commandLine(process);
}

// The companion's programs make themselves non-dumpable (the key stays out of core dumps), so the kernel
// hands their /proc/PID/fd to root alone and even their own user cannot match a socket there. Their command
// line stays readable: a socket of this user's that no readable process holds is taken to be held by the
// process of this user whose descriptors are closed to it, which runs quillmote serve or quillmote-companion,
// and whose command line names this port (--port P); failing that, the one such process that names no port
// (it listens on the companion's own). Nothing when that does not single one out.
std::optional<pid_t> ownCompanionNotOpenToUs(uid_t self, std::uint16_t port) {
  std::vector<pid_t> naming;
  std::vector<pid_t> unnamed;
  DIR* table = ::opendir("/proc");
  if (table == nullptr) return std::nullopt;
  const std::string wanted = std::to_string(port);
  while (const dirent* entry = ::readdir(table)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (proc::realUid(process) != self) continue;
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (fds != nullptr) {
      ::closedir(fds);
      continue;
    }
    const std::vector<std::string> arguments = proc::commandLine(process);
    if (arguments.empty()) continue;
    const std::string program = arguments[0].substr(arguments[0].rfind('/') + 1);
    if (!isCompanionCommand(program, arguments)) continue;
    std::optional<std::string> named;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i] == "--port" && i + 1 < arguments.size()) named = arguments[i + 1];
      if (arguments[i].starts_with("--port=")) named = arguments[i].substr(7);
    }
    const auto pid = static_cast<pid_t>(std::stol(entry->d_name));
    if (named == wanted) naming.push_back(pid);
    if (!named) unnamed.push_back(pid);
  }
  ::closedir(table);
  if (naming.size() == 1) return naming.front();
  if (naming.empty() && unnamed.size() == 1) return unnamed.front();
  return std::nullopt;
}

}  // namespace

std::optional<PortListener> ProcPortHolders::listenerOn(std::uint16_t port) {
  auto socket = listeningSocket("/proc/net/tcp6", port);
  if (!socket) socket = listeningSocket("/proc/net/tcp", port);
  if (!socket) return std::nullopt;
  PortListener listener{.uid = socket->uid, .pid = std::nullopt, .program = {}, .arguments = {}};
  const std::string wanted = "socket:[" + socket->inode + "]";
  DIR* table = ::opendir("/proc");
  if (table == nullptr) return listener;
  while (const dirent* entry = ::readdir(table)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (!holds(process, wanted)) continue;
    listener.pid = static_cast<pid_t>(std::stol(entry->d_name));
    describe(process, listener);
    break;
  }
  ::closedir(table);
  if (!listener.pid && listener.uid == ::getuid()) {
    if (const auto own = ownCompanionNotOpenToUs(listener.uid, port)) {
      const std::string process = "/proc/" + std::to_string(*own);
      listener.pid = own;
      describe(process, listener);  // its executable cannot be read either: argv[0] names the program
    }
  }
  return listener;
}

}  // namespace quillmote
