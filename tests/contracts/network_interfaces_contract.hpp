#pragma once
// What every NetworkInterfaces must report (platform/network_interfaces.hpp), run against the fake and the
// Linux one (in a network namespace of the test's own). A harness gives:
//   std::string unavailable();  // why no network of the test's own can be made here; empty when it can
//   NetworkInterfaces& subject();  // one for the whole test: nothing it answers may be cached
//   void add(const TestInterface&);  // the network gets this interface from now on
//   void addDefaultRoute(const std::string& interface, const std::string& gateway, int metric);
// Starts with no interface of the test's and no default route (a real one may have its loopback). Use from
// the test's thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace quillmote::contract {

struct TestInterface {
  std::string name;
  bool up = true;
  std::vector<std::string> addresses;  // with their prefix length: "192.0.2.10/24", "2001:db8::10/64"
};

template <typename Harness>
class NetworkInterfacesContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = harness_.unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  Harness harness_;
};
TYPED_TEST_SUITE_P(NetworkInterfacesContract);

inline bool listed(const std::vector<InterfaceAddress>& all, const std::string& interface,
                   const std::string& text) {
  return std::any_of(all.begin(), all.end(), [&](const InterfaceAddress& address) {
    return address.interface == interface && address.text == text;
  });
}

TYPED_TEST_P(NetworkInterfacesContract, EveryAddressOfAnInterfaceThatIsUpInItsNumericForm) {
  auto& network = this->harness_.subject();
  this->harness_.add({.name = "eth0", .up = true, .addresses = {"192.0.2.10/24", "2001:db8::10/64"}});
  this->harness_.add({.name = "down0", .up = false, .addresses = {"198.51.100.1/24", "2001:db8:5::1/64"}});
  const auto all = network.addresses();
  EXPECT_TRUE(listed(all, "eth0", "192.0.2.10"));
  EXPECT_TRUE(listed(all, "eth0", "2001:db8::10"));
  for (const auto& address : all) {
    SCOPED_TRACE(address.interface + " " + address.text);
    EXPECT_NE(address.interface, "down0");
    // The bytes are the text's, the family its, and no zone follows a link-local address.
    const bool v4 = address.family == InterfaceAddress::Family::ipv4;
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(inet_pton(v4 ? AF_INET : AF_INET6, address.text.c_str(), bytes.data()), 1);
    EXPECT_EQ(address.bytes, bytes);
  }
}

TYPED_TEST_P(NetworkInterfacesContract, DefaultRoutesOfBothFamiliesLowestMetricFirstEachInterfaceOnce) {
  auto& network = this->harness_.subject();
  this->harness_.add({.name = "eth0", .up = true, .addresses = {"192.0.2.10/24", "2001:db8::10/64"}});
  this->harness_.add({.name = "lan2", .up = true, .addresses = {"10.0.0.2/24", "fd00::2/64"}});
  EXPECT_EQ(network.defaultRouteInterfaces(), std::vector<std::string>{});
  this->harness_.addDefaultRoute("eth0", "192.0.2.1", 300);
  EXPECT_EQ(network.defaultRouteInterfaces(), std::vector<std::string>{"eth0"});
  this->harness_.addDefaultRoute("lan2", "fd00::1", 100);
  this->harness_.addDefaultRoute("eth0", "2001:db8::1", 200);
  EXPECT_EQ(network.defaultRouteInterfaces(), (std::vector<std::string>{"lan2", "eth0"}));
}

REGISTER_TYPED_TEST_SUITE_P(NetworkInterfacesContract, EveryAddressOfAnInterfaceThatIsUpInItsNumericForm,
                            DefaultRoutesOfBothFamiliesLowestMetricFirstEachInterfaceOnce);

}  // namespace quillmote::contract
