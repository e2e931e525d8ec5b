#pragma once
// What every HostName must do (platform/host_name.hpp), run against the fake and the Avahi implementations. A
// harness gives:
//   HostName& subject();
//   void responder(std::optional<std::string> name);  // the mDNS responder answering this name, or none
//   std::string systemName();  // the host name as the system gives it to this process
// Use from the test's thread.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host_name.hpp"

namespace quillmote::contract {

template <typename Harness>
class HostNameContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(HostNameContract);

TYPED_TEST_P(HostNameContract, TheResponderNameComesWithoutDomainAndNothingWithoutOne) {
  this->harness_.responder("quillmote-contract");
  EXPECT_EQ(this->harness_.subject().localHostName(), "quillmote-contract");
  this->harness_.responder(std::nullopt);
  EXPECT_EQ(this->harness_.subject().localHostName(), std::nullopt);
}

TYPED_TEST_P(HostNameContract, TheProcessNameIsTheSystemsWhateverTheResponderSays) {
  for (const auto& responder :
       {std::optional<std::string>("quillmote-contract"), std::optional<std::string>()}) {
    this->harness_.responder(responder);
    EXPECT_EQ(this->harness_.subject().processHostName(), this->harness_.systemName());
  }
}

REGISTER_TYPED_TEST_SUITE_P(HostNameContract, TheResponderNameComesWithoutDomainAndNothingWithoutOne,
                            TheProcessNameIsTheSystemsWhateverTheResponderSays);

}  // namespace quillmote::contract
