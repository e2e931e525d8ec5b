// The hosts a pairing code may carry: which addresses are usable and in what order, the default host, and
// what --host accepts.
#include "pairing/pairing_hosts.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_host_name.hpp"
#include "fakes/fake_network_interfaces.hpp"

namespace quillmote::testing {
namespace {

using Family = InterfaceAddress::Family;

// A machine with one of everything: the default route on eth0, a second LAN, and every kind of address and
// interface that a tablet cannot use.
FakeNetworkInterfaces crowdedMachine() {
  FakeNetworkInterfaces network;
  // Both loopback entries come first in the list, so an address picker that simply took the first
  // entry would hand out 127.0.0.1.
  network.add("lo", Family::ipv4, {127, 0, 0, 1}, "127.0.0.1");
  network.add("lo", Family::ipv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1");
  // wlan0 is added before eth0, which makes the kernel's order differ from the order that the
  // default route on eth0 asks for.
  network.add("wlan0", Family::ipv4, {10, 0, 0, 7}, "10.0.0.7");
  network.add("docker0", Family::ipv4, {172, 17, 0, 1}, "172.17.0.1");
  network.add("eth0", Family::ipv6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, "fd00::10");
  network.add("eth0", Family::ipv6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1");
  network.add("eth0", Family::ipv6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
              "2001:db8::10");
  network.add("eth0", Family::ipv4, {192, 0, 2, 10}, "192.0.2.10");
  network.add("ll0", Family::ipv4, {169, 254, 7, 7}, "169.254.7.7");
  for (const char* name : {"br-1a2b", "virbr0", "veth9", "tun0", "tap0", "wg0", "tailscale0", "zt7"}) {
    network.add(name, Family::ipv4, {10, 9, 9, 9}, std::string("10.9.9.9 on ") + name);
  }
  network.add("eth0", Family::ipv4, {192, 0, 2, 10}, "192.0.2.10");  // listed twice: once in the result
  network.defaults = {"eth0"};
  return network;
}

TEST(UsableAddresses, DefaultRouteFirstThenByKindWithoutLoopbackLinkLocalOrVirtualInterfaces) {
  FakeNetworkInterfaces network = crowdedMachine();
  EXPECT_EQ(usableAddresses(network),
            (std::vector<std::string>{"192.0.2.10", "2001:db8::10", "fd00::10", "10.0.0.7"}));
  network.defaults = {"wlan0", "eth0"};  // the lower metric first
  EXPECT_EQ(usableAddresses(network),
            (std::vector<std::string>{"10.0.0.7", "192.0.2.10", "2001:db8::10", "fd00::10"}));
  // wlan0 leads here because it was added first, so the expected list equals the previous one
  // although the reason differs.
  network.defaults.clear();  // no default route: the kernel's order, each interface by kind
  EXPECT_EQ(usableAddresses(network),
            (std::vector<std::string>{"10.0.0.7", "192.0.2.10", "2001:db8::10", "fd00::10"}));
}

TEST(PairingHosts, LocalNameWithAResponderElseTheFirstAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> mdns;
    bool withAddresses;
    std::string preferred;
  };
  const Case cases[] = {
      {"a responder answers", "studio", true, "studio.local"},
      {"no responder, addresses", std::nullopt, true, "192.0.2.10"},
      {"no responder, no address", std::nullopt, false, "studio.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostName hostName;
    hostName.local = c.mdns;
    // Without an mDNS name the process name is used: "studio.local" loses its ".local" and gets it
    // back. The local name is therefore the same in every row, and only responderAnswers and the
    // preferred host can vary.
    hostName.process = "studio.local";
    FakeNetworkInterfaces network = c.withAddresses ? crowdedMachine() : FakeNetworkInterfaces{};
    const PairingHosts hosts = pairingHosts(hostName, network);
    EXPECT_EQ(hosts.localName, "studio.local");
    EXPECT_EQ(hosts.responderAnswers, c.mdns.has_value());
    EXPECT_EQ(hosts.preferred(), c.preferred);
    // The local name and responderAnswers have to come from one answer; two lookups could disagree
    // if the responder came or went between them.
    EXPECT_EQ(hostName.asked, 1) << "the responder is asked once";
  }
}

// Accepted text comes back unchanged, except that an IPv6 literal loses its brackets. Ports,
// schemes, paths and zone suffixes are refused, not cut off.
TEST(PairingHost, TakesNamesAndAddressLiteralsAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<std::string> host;
  };
  // Near misses sit beside accepted forms: brackets are for IPv6 only, "10.0.2" does not pass as a
  // name although its characters would, and a label may have 63 characters but not 64.
  const Case cases[] = {
      {"studio.local", "studio.local"},
      {"studio", "studio"},
      {"edit-bay_2.example.com", "edit-bay_2.example.com"},
      {"\xC3\x89mile-Mac.local", "\xC3\x89mile-Mac.local"},
      {"10.0.0.2", "10.0.0.2"},
      {"2001:db8::10", "2001:db8::10"},
      {"[2001:db8::10]", "2001:db8::10"},
      {"[fd00::1]", "fd00::1"},
      {"", std::nullopt},
      {"studio local", std::nullopt},
      {" studio", std::nullopt},
      {"studio\t", std::nullopt},
      {"http://studio.local", std::nullopt},
      {"studio.local:58942", std::nullopt},
      {"10.0.0.2:58942", std::nullopt},
      {"[2001:db8::10]:58942", std::nullopt},
      {"studio/pair", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[10.0.0.2]", std::nullopt},
      {"10.0.2", std::nullopt},
      {"studio..local", std::nullopt},
      {"-studio.local", std::nullopt},
      {"studio.", std::nullopt},
      {std::string(64, 'a') + ".local", std::nullopt},
      {std::string(63, 'a') + ".local", std::string(63, 'a') + ".local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pairingHost(c.text), c.host);
  }
}

}  // namespace
}  // namespace quillmote::testing
