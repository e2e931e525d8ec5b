#pragma once
// Whether the machine's firewall lets TCP in on a port, as far as this user may read it: ufw's own files and
// the nftables ruleset. Reads only; never needs root, and says when something could not be read. Safe on
// any thread; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>

namespace quillmote {

struct UfwFinding {
  enum class Status { absent, inactive, active } status = Status::absent;
  // While active: whether its rules let TCP port in (an allow rule for it, or a default input policy of
  // ACCEPT); nothing when its rules could not be read, which unreadable then names.
  std::optional<bool> allows;
  std::string unreadable;
};

struct NftFinding {
  enum class Status {
    absent,      // no nft program
    unreadable,  // nft could not list the ruleset (it needs root on most systems); why says what it said
    read,
  } status = Status::absent;
  std::string why;
  // When read: the first input chain whose rules, in order, drop or reject TCP port ("inet filter input").
  std::optional<std::string> droppingChain;
};

class FirewallRules {
 public:
  virtual ~FirewallRules() = default;
  [[nodiscard]] virtual UfwFinding ufw(std::uint16_t port) = 0;
  [[nodiscard]] virtual NftFinding nftables(std::uint16_t port) = 0;
};

}  // namespace quillmote
