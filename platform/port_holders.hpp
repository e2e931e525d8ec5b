#pragma once
// Who listens on a TCP port of this machine, as `quillmote doctor` reports it. Reads only what any user may
// read; changes nothing. Safe on any thread; nothing is cached.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmote {

struct PortListener {
  uid_t uid = 0;             // the listening socket's owner
  std::optional<pid_t> pid;  // nothing when no process of it could be read (another user's, say)
  std::string program;       // the executable's file name, or the process's own name; empty without pid
  std::vector<std::string> arguments;  // its command line, argv[0] first; empty without pid
};

// Whether a process of this program with these arguments (argv[0] first) is a companion: the window, or
// `quillmote serve`.
[[nodiscard]] inline bool isCompanionCommand(std::string_view program,
                                             const std::vector<std::string>& arguments) {
  return program == "quillmote-companion" ||
         (program == "quillmote" && arguments.size() > 1 && arguments[1] == "serve");
}

class PortHolders {
 public:
  virtual ~PortHolders() = default;
  // A listener on TCP port (IPv4 or IPv6), or nothing when none listens there.
  [[nodiscard]] virtual std::optional<PortListener> listenerOn(std::uint16_t port) = 0;
};

}  // namespace quillmote
