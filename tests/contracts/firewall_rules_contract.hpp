#pragma once
// What every FirewallRules must say (platform/firewall_rules.hpp), run against the fake and the Linux one
// (ufw's files in a folder of the test's own, the nft program on a ruleset of a network namespace's own).
// A harness gives:
//   FirewallRules& subject();  // one for the whole test: nothing it answers may be cached
//   void ufw(UfwSetup);        // ufw is set up so from now on
//   std::string nftUnavailable();  // why no ruleset of the test's own can be made here; empty when it can
//   void nft(NftSetup);        // nftables is so from now on; a dropping chain is "inet quillmote_contract
//   input"
// Use from the test's thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/firewall_rules.hpp"

namespace quillmote::contract {

constexpr std::uint16_t firewallPort = 58942;
inline const std::string droppingChain = "inet quillmote_contract input";

enum class UfwSetup { absent, inactive, allowsPort, allowsOtherPort, acceptsByDefault, rulesUnreadable };
enum class NftSetup { noProgram, notAllowedToList, dropsPort, dropsOtherPort };

template <typename Harness>
class FirewallRulesContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(FirewallRulesContract);

TYPED_TEST_P(FirewallRulesContract, UfwIsAbsentOffOrOnWithAllowsAnsweredOrWhyNot) {
  using Status = UfwFinding::Status;
  struct Case {
    UfwSetup setup;
    Status status;
    std::optional<bool> allows;
  };
  const Case cases[] = {
      {UfwSetup::allowsPort, Status::active, true},
      {UfwSetup::absent, Status::absent, std::nullopt},
      {UfwSetup::allowsOtherPort, Status::active, false},
      {UfwSetup::inactive, Status::inactive, std::nullopt},
      {UfwSetup::acceptsByDefault, Status::active, true},
      {UfwSetup::rulesUnreadable, Status::active, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.setup));
    this->harness_.ufw(c.setup);
    const UfwFinding finding = this->harness_.subject().ufw(firewallPort);
    EXPECT_EQ(finding.status, c.status);
    EXPECT_EQ(finding.allows, c.allows);
    // Something unreadable is named exactly when an active ufw's answer is missing.
    EXPECT_EQ(finding.unreadable.empty(), c.status != Status::active || c.allows.has_value());
  }
}

TYPED_TEST_P(FirewallRulesContract, NftablesIsAbsentUnreadableWithWhyOrReadWithTheDroppingChain) {
  if (const std::string why = this->harness_.nftUnavailable(); !why.empty()) GTEST_SKIP() << why;
  using Status = NftFinding::Status;
  struct Case {
    NftSetup setup;
    Status status;
    std::optional<std::string> chain;
  };
  const Case cases[] = {
      {NftSetup::dropsPort, Status::read, droppingChain},
      {NftSetup::noProgram, Status::absent, std::nullopt},
      {NftSetup::dropsOtherPort, Status::read, std::nullopt},
      {NftSetup::notAllowedToList, Status::unreadable, std::nullopt},
      {NftSetup::dropsPort, Status::read, droppingChain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.setup));
    this->harness_.nft(c.setup);
    const NftFinding finding = this->harness_.subject().nftables(firewallPort);
    EXPECT_EQ(finding.status, c.status);
    EXPECT_EQ(finding.droppingChain, c.chain);
    EXPECT_EQ(finding.why.empty(), c.status != Status::unreadable) << finding.why;
  }
}

REGISTER_TYPED_TEST_SUITE_P(FirewallRulesContract, UfwIsAbsentOffOrOnWithAllowsAnsweredOrWhyNot,
                            NftablesIsAbsentUnreadableWithWhyOrReadWithTheDroppingChain);

}  // namespace quillmote::contract
