#pragma once
// What every PortHolders must report (platform/port_holders.hpp), run against the fake and the Linux one. A
// harness gives:
//   PortHolders& subject();  // one for the whole test: nothing it answers may be cached
//   Holder listen(bool ipv6);  // a program of this user's listens on a TCP port from now on
//   void stopListening();      // it closes that socket
//   std::uint16_t boundOnly(); // a port a socket is bound to without listening, from now on
//   std::string anotherUserUnavailable();  // why no program of another user can be made; empty when it can
//   Holder listenAsAnotherUser();  // one listens, whose process this user may not read, from now on
// Use from the test's thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port_holders.hpp"

namespace quillmote::contract {

struct Holder {
  std::uint16_t port = 0;
  PortListener expected;  // what the system says of the program
};

template <typename Harness>
class PortHoldersContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(PortHoldersContract);

TYPED_TEST_P(PortHoldersContract, AListenerOfThisUserIsItsProgramWithItsCommandLineUntilItStops) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    const Holder holder = this->harness_.listen(ipv6);
    const auto found = this->harness_.subject().listenerOn(holder.port);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, holder.expected.uid);
    EXPECT_EQ(found->pid, holder.expected.pid);
    EXPECT_EQ(found->program, holder.expected.program);
    EXPECT_EQ(found->arguments, holder.expected.arguments);
    this->harness_.stopListening();
    EXPECT_EQ(this->harness_.subject().listenerOn(holder.port), std::nullopt);
  }
}

TYPED_TEST_P(PortHoldersContract, APortOnlyBoundHasNoListener) {
  const std::uint16_t port = this->harness_.boundOnly();
  EXPECT_EQ(this->harness_.subject().listenerOn(port), std::nullopt);
}

TYPED_TEST_P(PortHoldersContract, AListenerWhoseProcessCannotBeReadHasItsOwnerAndNothingMore) {
  if (const std::string why = this->harness_.anotherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const Holder holder = this->harness_.listenAsAnotherUser();
  const auto found = this->harness_.subject().listenerOn(holder.port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uid, holder.expected.uid);
  EXPECT_EQ(found->pid, std::nullopt);
  EXPECT_EQ(found->program, "");
  EXPECT_EQ(found->arguments, std::vector<std::string>{});
}

REGISTER_TYPED_TEST_SUITE_P(PortHoldersContract,
                            AListenerOfThisUserIsItsProgramWithItsCommandLineUntilItStops,
                            APortOnlyBoundHasNoListener,
                            AListenerWhoseProcessCannotBeReadHasItsOwnerAndNothingMore);

}  // namespace quillmote::contract
