#pragma once
// ufw and nftables as the test sets them, for any port; records the port last asked about. Use from one
// thread.

#include "platform/firewall_rules.hpp"

namespace quillmote {

class FakeFirewallRules final : public FirewallRules {
 public:
  void setUfw(UfwFinding finding) { ufw_ = std::move(finding); }
  void setNftables(NftFinding finding) { nft_ = std::move(finding); }
  [[nodiscard]] std::uint16_t askedPort() const { return asked_; }

  UfwFinding ufw(std::uint16_t port) override {
    asked_ = port;
    return ufw_;
  }
  NftFinding nftables(std::uint16_t port) override {
    asked_ = port;
    return nft_;
  }

 private:
  UfwFinding ufw_;
  NftFinding nft_;
  std::uint16_t asked_ = 0;
};

}  // namespace quillmote
