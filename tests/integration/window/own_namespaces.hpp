#pragma once
// The `unshare` command line that runs a command in namespaces of its own, as this user may make them here:
// plain namespaces for root, or else in a user namespace of its own where the kernel allows one (that is how
// an ordinary user gets them). One test thread; each look-up runs a short probe.

#include <string>
#include <vector>

namespace quillmote::testing {

enum class OwnNamespaces { mount, network, mountAndNetwork };

struct UnsharePrefix {
  std::vector<std::string> argv;  // put before the command; empty when no such namespaces can be made here
  std::string whyNot;             // what each try printed, when none worked
  [[nodiscard]] bool made() const { return !argv.empty(); }
  // The prefix followed by the command.
  [[nodiscard]] std::vector<std::string> around(const std::vector<std::string>& command) const;
};

// The first way that makes these namespaces here. Inside a mount namespace the command is root and may bind
// files over the machine's; nothing it mounts reaches the machine's own mounts.
[[nodiscard]] UnsharePrefix unsharePrefix(OwnNamespaces kinds);

}  // namespace quillmote::testing
