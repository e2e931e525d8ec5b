#pragma once
// What every HostName must do (platform/host_name.hpp), run against the fake and the Avahi implementations. A
// harness gives:
//   HostName& subject();
//   std::string startResponder();  // an mDNS responder runs from now on; the name it answers for
//   void stopResponder();          // none runs from now on
//   std::string systemName();  // the host name as the system gives it to this process
// Starts with no responder. Use from the test's thread.

#include <gtest/gtest.h>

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
  EXPECT_EQ(this->harness_.subject().localHostName(), std::nullopt);
  const std::string name = this->harness_.startResponder();
  ASSERT_EQ(name.find('.'), std::string::npos);
  EXPECT_EQ(this->harness_.subject().localHostName(), name);
  this->harness_.stopResponder();
  EXPECT_EQ(this->harness_.subject().localHostName(), std::nullopt);
}

TYPED_TEST_P(HostNameContract, TheProcessNameIsTheSystemsWhateverTheResponderSays) {
  EXPECT_EQ(this->harness_.subject().processHostName(), this->harness_.systemName());
  (void)this->harness_.startResponder();
  EXPECT_EQ(this->harness_.subject().processHostName(), this->harness_.systemName());
}

REGISTER_TYPED_TEST_SUITE_P(HostNameContract, TheResponderNameComesWithoutDomainAndNothingWithoutOne,
                            TheProcessNameIsTheSystemsWhateverTheResponderSays);

}  // namespace quillmote::contract
