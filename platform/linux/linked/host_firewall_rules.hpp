#pragma once
// FirewallRules on Linux: ufw from its files under an /etc folder, nftables from the first nft program found
// among the given paths. The folder and paths are given for tests; makeLinuxFirewallRules takes /etc and
// /usr/sbin/nft, /sbin/nft. Safe on any thread.

#include <filesystem>
#include <vector>

#include "platform/firewall_rules.hpp"

namespace quillmote {

class HostFirewallRules final : public FirewallRules {
 public:
  HostFirewallRules(std::filesystem::path etc, std::vector<std::filesystem::path> nftPrograms);
  [[nodiscard]] UfwFinding ufw(std::uint16_t port) override;
  [[nodiscard]] NftFinding nftables(std::uint16_t port) override;

 private:
  std::filesystem::path etc_;
  std::vector<std::filesystem::path> nftPrograms_;
};

// Whether one line of ufw's user rules (iptables-restore form) lets new TCP to port in: an ACCEPT in
// ufw's user input chain for TCP (or every protocol) and that port, a list or range holding it, or every
// port.
[[nodiscard]] bool ufwRuleAllows(const std::string& line, std::uint16_t port);

}  // namespace quillmote
