#pragma once
// What every MdnsResponder must answer (platform/mdns_responder.hpp), run against the fake and the Avahi one
// (over the system bus, to a stand-in avahi-daemon on a private one). A harness gives:
//   MdnsResponder& subject();   // one for the whole test: nothing it answers may be cached
//   void start(Responding how); // a responder for "quillmote-contract.local" runs from now on: it resolves
//                               // the name to 192.0.2.7 and 2001:db8::7, or to nothing, or never answers
//   void stop();                // none runs from now on
// Starts with no responder. Use from the test's thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mdns_responder.hpp"

namespace quillmote::contract {

enum class Responding { withAddresses, withoutAddresses, never };

template <typename Harness>
class MdnsResponderContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(MdnsResponderContract);

TYPED_TEST_P(MdnsResponderContract, ARunningResponderGivesItsLocalNameAndAddressesIpv4First) {
  auto& responder = this->harness_.subject();
  EXPECT_EQ(responder.answer(), std::nullopt);
  this->harness_.start(Responding::withAddresses);
  const auto answer = responder.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, "quillmote-contract.local");
  EXPECT_EQ(answer->addresses, (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
  this->harness_.stop();
  EXPECT_EQ(responder.answer(), std::nullopt);
}

TYPED_TEST_P(MdnsResponderContract, ANameWithoutAddressesIsAnAnswerASilentResponderNone) {
  this->harness_.start(Responding::withoutAddresses);
  const auto answer = this->harness_.subject().answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, "quillmote-contract.local");
  EXPECT_TRUE(answer->addresses.empty());
  this->harness_.stop();
  this->harness_.start(Responding::never);
  EXPECT_EQ(this->harness_.subject().answer(), std::nullopt);
}

REGISTER_TYPED_TEST_SUITE_P(MdnsResponderContract, ARunningResponderGivesItsLocalNameAndAddressesIpv4First,
                            ANameWithoutAddressesIsAnAnswerASilentResponderNone);

}  // namespace quillmote::contract
