// `quillmote pair` and the host its code carries: the addresses it lists in a network of the test's own
// (a default route, a docker0 bridge, a tun0 tunnel, a link-local-only interface and a second LAN), the
// address it falls back to when no mDNS responder answers, and the hosts --host takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_system_bus.hpp"
#include "run_program.hpp"
#include "tests/integration/window/app_process.hpp"
#include "tests/integration/window/own_namespaces.hpp"
#include "wire/pairing_code.hpp"
#include "wire/seal.hpp"

namespace quillmote::testing {
namespace {

const std::string keyTextB = keyText(PairingKey{7, 7, 7});

// ip(8) lives in /usr/sbin, off an ordinary user's PATH.
std::string ipTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/bin/ip", "/usr/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// The network the test builds: eth0 carries the default route (IPv4 and both kinds of IPv6), lan2 is a
// second LAN, and docker0, tun0 and ll0 (169.254/16 only) are what a tablet cannot use. tun0 is a veth named
// like a tunnel: interfaces are told by name, and an ordinary user's namespace may not open /dev/net/tun.
const char* const networkScript = R"(set -e
ip=$1; shift
$ip link add eth0 type veth peer name lan1
$ip link set eth0 up; $ip link set lan1 up
$ip addr add 192.0.2.10/24 dev eth0
$ip -6 addr add fd00::10/64 dev eth0 nodad
$ip -6 addr add 2001:db8::10/64 dev eth0 nodad
$ip route add default via 192.0.2.1 dev eth0
$ip link add lan2 type veth peer name lan3
$ip link set lan2 up; $ip link set lan3 up
$ip addr add 10.0.0.2/24 dev lan2
$ip link add docker0 type bridge
$ip link set docker0 up
$ip addr add 172.17.0.1/16 dev docker0
$ip link add tun0 type veth peer name tunpeer
$ip link set tun0 up
$ip addr add 10.8.0.2/24 dev tun0
$ip link add ll0 type veth peer name ll1
$ip link set ll0 up; $ip link set ll1 up
$ip addr add 169.254.7.7/16 dev ll0
set +e
"$@" 2>"$ERR_FILE"
)";

struct InNetwork {
  CommandResult result;
  std::string err;
};

// Runs quillmote with args inside the network above; skipped (empty prefix) where no namespace can be made.
InNetwork inTestNetwork(const UnsharePrefix& prefix, const std::vector<std::string>& args, const TempDir& dir,
                        const std::string& systemBus) {
  std::vector<std::string> command{"/usr/bin/env",
                                   "ERR_FILE=" + dir.path() + "/err",
                                   "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus,
                                   "/bin/sh",
                                   "-c",
                                   networkScript,
                                   "sh",
                                   ipTool(),
                                   quillmoteBinary()};
  command.insert(command.end(), args.begin(), args.end());
  InNetwork ran{.result = runCommand(prefix.around(command), std::chrono::seconds(30)), .err = {}};
  std::ifstream err(dir.path() + "/err");
  ran.err = {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
  return ran;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(PairAddresses, OwnNetworkListsTheDefaultRouteFirstAndNothingATabletCannotUse) {
  const UnsharePrefix prefix = unsharePrefix(OwnNamespaces::network);
  if (!prefix.made()) GTEST_SKIP() << prefix.whyNot;
  if (ipTool().empty()) GTEST_SKIP() << "no ip(8) on this machine";
  TempDir dir;
  const InNetwork listed = inTestNetwork(prefix, {"pair", "--addresses"}, dir, "unix:path=/nonexistent");
  EXPECT_EQ(listed.result.out, "192.0.2.10\n2001:db8::10\nfd00::10\n10.0.0.2\n") << listed.err;
  EXPECT_EQ(listed.result.status, 0) << listed.err;
}

TEST(PairAddresses, NoResponderMeansTheFirstAddressAndSaysSo) {
  const UnsharePrefix prefix = unsharePrefix(OwnNamespaces::network);
  if (!prefix.made()) GTEST_SKIP() << prefix.whyNot;
  if (ipTool().empty()) GTEST_SKIP() << "no ip(8) on this machine";
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string name = host;
  if (name.ends_with(".local")) name.resize(name.size() - 6);

  TempDir dir;
  const std::string key = dir.write("key", keyTextB + "\n");
  const InNetwork none = inTestNetwork(prefix, {"pair", "--key-file", key}, dir, "unix:path=/nonexistent");
  EXPECT_EQ(firstLine(none.result.out), *PairingCode::make("192.0.2.10", keyTextB)->url());
  EXPECT_EQ(none.err, "No mDNS responder answers for " + name + ".local; the code uses 192.0.2.10.\n");
  EXPECT_EQ(none.result.status, 0);

  // With a responder the code keeps the name it answers for, and nothing is said.
  FakeSystemBus bus(dir, FakeSystemBus::Avahi::answers);
  const InNetwork answered = inTestNetwork(prefix, {"pair", "--key-file", key}, dir, bus.address());
  EXPECT_EQ(firstLine(answered.result.out),
            *PairingCode::make("quillmote-fake-avahi.local", keyTextB)->url());
  EXPECT_EQ(answered.err, "");
  EXPECT_EQ(answered.result.status, 0);
}

TEST(PairHost, AddressLiteralsAreWrittenAsTheyAreAndAnythingElseIsAUsageErrorNamingIt) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextB + "\n");
  struct Case {
    std::string given;
    std::string written;  // empty: refused
  };
  const Case cases[] = {
      {"10.0.0.2", "10.0.0.2"},
      {"[2001:db8::10]", "2001:db8::10"},
      {"fd00::1", "fd00::1"},
      {"edit-bay.example.com", "edit-bay.example.com"},
      {"", ""},
      {"studio local", ""},
      {"https://studio.local", ""},
      {"studio.local:58942", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Finished pair = runQuillmote({"pair", "--key-file", key, "--host", c.given});
    if (c.written.empty()) {
      EXPECT_EQ(pair.status, 2);
      EXPECT_EQ(pair.err, "Not a host name or IPv4/IPv6 address: '" + c.given + "'.\n");
      EXPECT_EQ(pair.out, "");
    } else {
      EXPECT_EQ(pair.status, 0) << pair.err;
      EXPECT_EQ(firstLine(pair.out), *PairingCode::make(c.written, keyTextB)->url());
    }
  }
}

}  // namespace
}  // namespace quillmote::testing
