// The platform contracts (tests/contracts/) against the Linux services that read the system rather than the
// desktop: the script's child process, the keyring watch (a keyrings folder of the test's own), the firewall
// (ufw's files in a folder of the test's own, nft on the ruleset of the test's network), the interfaces and
// default routes (of the test's network) and the port holders. The fakes run the same cases in
// tests/unit/platform. The whole process enters a network namespace of its own first thing in main (root's
// plainly, an ordinary user's inside a user namespace), so that what it builds there touches nothing of the
// machine's; where none can be made, the cases that need one are skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "contracts/child_process_contract.hpp"
#include "contracts/firewall_rules_contract.hpp"
#include "contracts/keyring_watch_contract.hpp"
#include "contracts/network_interfaces_contract.hpp"
#include "contracts/port_holders_contract.hpp"
#include "platform/child_process.hpp"
#include "platform/linux/linked/host_firewall_rules.hpp"
#include "platform/linux/linked/inotify_keyring_watch.hpp"
#include "platform/linux/linked/proc_network_interfaces.hpp"
#include "platform/platform.hpp"
#include "platform/port_holders.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using namespace quillmote::contract;
using testing::ScratchDir;
namespace fs = std::filesystem;

std::string ownNetworkMissing = "main did not run";  // why this process has no network of its own

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Only while the process has one thread: a process with more may not enter a user namespace.
std::string enterOwnNetwork() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return failed("unshare(CLONE_NEWNET)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return failed("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return "the user namespace's ids could not be mapped";
    }
  }
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = probe >= 0 && ::ioctl(probe, SIOCGIFFLAGS, &loopback) == 0;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  up = up && ::ioctl(probe, SIOCSIFFLAGS, &loopback) == 0;
  const std::string why = up ? std::string() : failed("the loopback interface could not be set up");
  if (probe >= 0) ::close(probe);
  return why;
}

// A tool of /usr/sbin or /sbin, which an ordinary user's PATH leaves out.
std::string systemTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

void run(const std::string& command) {
  EXPECT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

class PosixChild {
 public:
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) {
    return startChildProcess(argv);
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, ChildProcessContract, PosixChild);

// The keyring daemon writes a keyring anew and renames it over the old one.
class InotifyWatch {
 public:
  std::unique_ptr<KeyringWatch> make(bool keyringThere) {
    if (keyringThere) change();
    return std::make_unique<InotifyKeyringWatch>(folder_);
  }
  void change() {
    fs::create_directories(folder_);
    std::ofstream(folder_ / ".login.keyring.tmp") << "GnomeKeyring\n" << ++changes_ << "\n";
    fs::rename(folder_ / ".login.keyring.tmp", folder_ / "login.keyring");
  }

 private:
  ScratchDir dir_;
  fs::path folder_ = dir_.path() / "keyrings";
  int changes_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, KeyringWatchContract, InotifyWatch);

// ufw's files as ufw writes them; the nft program is a link to the system's, a wrapper that runs it without
// any capability, or missing.
class HostFirewall {
 public:
  ~HostFirewall() {
    if (nftUnavailable().empty()) run(nft_ + " flush ruleset");
  }
  HostFirewall(const HostFirewall&) = delete;
  HostFirewall& operator=(const HostFirewall&) = delete;
  HostFirewall() = default;

  FirewallRules& subject() { return rules_; }

  void ufw(UfwSetup setup) {
    fs::remove_all(etc_);
    if (setup == UfwSetup::absent) return;
    fs::create_directories(etc_ / "ufw");
    fs::create_directories(etc_ / "default");
    std::ofstream(etc_ / "ufw" / "ufw.conf")
        << "# /etc/ufw/ufw.conf\n\nENABLED=" << (setup == UfwSetup::inactive ? "no" : "yes")
        << "\nLOGLEVEL=low\n";
    std::ofstream(etc_ / "default" / "ufw")
        << "IPV6=yes\nDEFAULT_INPUT_POLICY=\"" << (setup == UfwSetup::acceptsByDefault ? "ACCEPT" : "DROP")
        << "\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n";
    if (setup == UfwSetup::rulesUnreadable) return;
    const char* port = setup == UfwSetup::allowsPort ? "58942" : "22";
    for (const char* name : {"user.rules", "user6.rules"}) {
      const std::string chain = name == std::string("user.rules") ? "ufw-user-input" : "ufw6-user-input";
      std::ofstream rules(etc_ / "ufw" / name);
      rules << "*filter\n:" << chain << " - [0:0]\n\n### RULES ###\n\n";
      if (setup != UfwSetup::acceptsByDefault) {
        rules << "### tuple ### allow tcp " << port << " 0.0.0.0/0 any 0.0.0.0/0 in\n-A " << chain
              << " -p tcp --dport " << port << " -j ACCEPT\n";
      }
      rules << "\n### END RULES ###\nCOMMIT\n";
    }
  }

  [[nodiscard]] std::string nftUnavailable() const {
    if (!ownNetworkMissing.empty()) return ownNetworkMissing;
    return nft_.empty() ? "no nft (package nftables)" : "";
  }

  void nft(NftSetup setup) {
    fs::remove(program_);
    switch (setup) {
      case NftSetup::noProgram:
        return;
      case NftSetup::notAllowedToList:
        std::ofstream(program_) << "#!/bin/sh\nexec /usr/bin/setpriv --inh-caps=-all --bounding-set=-all "
                                << nft_ << " \"$@\"\n";
        fs::permissions(program_, fs::perms::owner_all);
        return;
      case NftSetup::dropsPort:
      case NftSetup::dropsOtherPort:
        std::ofstream(dir_.path() / "ruleset")
            << "flush ruleset\ntable inet quillmote_contract {\n  chain input {\n"
            << "    type filter hook input priority 0; policy accept;\n    tcp dport "
            << (setup == NftSetup::dropsPort ? "58942" : "22") << " drop\n  }\n}\n";
        run(nft_ + " -f " + (dir_.path() / "ruleset").string());
        fs::create_symlink(nft_, program_);
        return;
    }
  }

 private:
  ScratchDir dir_;
  fs::path etc_ = dir_.path() / "etc";
  fs::path program_ = dir_.path() / "nft";
  std::string nft_ = systemTool("nft");
  HostFirewallRules rules_{etc_, {program_}};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, FirewallRulesContract, HostFirewall);

// Each interface a veth whose peer (NAMEp) is up too, so that it carries; all of them deleted afterwards.
class ProcNetwork {
 public:
  ~ProcNetwork() {
    for (const auto& name : made_) run(ip_ + " link del " + name);
  }
  ProcNetwork(const ProcNetwork&) = delete;
  ProcNetwork& operator=(const ProcNetwork&) = delete;
  ProcNetwork() = default;

  [[nodiscard]] std::string unavailable() const {
    if (!ownNetworkMissing.empty()) return ownNetworkMissing;
    return ip_.empty() ? "no ip(8) on this machine" : "";
  }
  NetworkInterfaces& subject() { return network_; }
  void add(const TestInterface& interface) {
    const std::string& name = interface.name;
    run(ip_ + " link add " + name + " type veth peer name " + name + "p");
    made_.push_back(name);
    if (interface.up) run(ip_ + " link set " + name + " up && " + ip_ + " link set " + name + "p up");
    for (const auto& address : interface.addresses) {
      const bool v6 = address.find(':') != std::string::npos;
      run(ip_ + (v6 ? " -6" : "") + " addr add " + address + " dev " + name + (v6 ? " nodad" : ""));
    }
  }
  void addDefaultRoute(const std::string& interface, const std::string& gateway, int metric) {
    const bool v6 = gateway.find(':') != std::string::npos;
    run(ip_ + (v6 ? " -6" : "") + " route add default via " + gateway + " dev " + interface + " metric " +
        std::to_string(metric));
  }

 private:
  std::string ip_ = systemTool("ip");
  std::vector<std::string> made_;
  ProcNetworkInterfaces network_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, NetworkInterfacesContract, ProcNetwork);

// Runs work as nobody on a thread of its own: the raw system calls change that thread's credentials alone,
// where the C library's would change every thread's. False when the thread could not become nobody (not root,
// or nobody is no user of this user namespace).
bool asNobody(const std::function<void()>& work) {
  constexpr long nobody = 65534;
  bool dropped = false;
  std::thread([&] {
    dropped = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
              ::syscall(SYS_setresgid, nobody, nobody, nobody) == 0 &&
              ::syscall(SYS_setresuid, nobody, nobody, nobody) == 0;
    if (dropped) work();
  }).join();
  return dropped;
}

class ReadingAsNobody final : public PortHolders {
 public:
  explicit ReadingAsNobody(PortHolders& holders) : holders_(holders) {}
  std::optional<PortListener> listenerOn(std::uint16_t port) override {
    std::optional<PortListener> found;
    EXPECT_TRUE(asNobody([&] { found = holders_.listenerOn(port); }));
    return found;
  }

 private:
  PortHolders& holders_;
};

// The listener is a Python program on the loopback address, which says its port and closes the socket when
// told. Root stands for another user, its program read as nobody reads it.
class ProcPorts {
 public:
  ProcPorts() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(bound_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(bound_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    boundPort_ = ntohs(address.sin_port);
  }
  ~ProcPorts() { ::close(bound_); }
  ProcPorts(const ProcPorts&) = delete;
  ProcPorts& operator=(const ProcPorts&) = delete;

  PortHolders& subject() { return asNobody_ ? *asNobody_ : *holders_; }
  Holder listen(bool ipv6) {
    const std::vector<std::string> argv{"/usr/bin/python3", "-c", script, ipv6 ? "6" : "4"};
    listener_ = startChildProcess(argv);
    if (!listener_) {
      ADD_FAILURE() << "no python3";
      return {};
    }
    const std::string port = outputUntil(*listener_, "\n");
    EXPECT_FALSE(port.empty());
    return {.port = static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port)),
            .expected = {.uid = ::getuid(),
                         .pid = listener_->id(),
                         .program = fs::canonical(argv[0]).filename().string(),
                         .arguments = argv}};
  }
  void stopListening() {
    EXPECT_TRUE(listener_->write("\n", ChildProcess::Clock::now() + 5s));
    EXPECT_EQ(outputUntil(*listener_, "closed\n"), "closed\n");
  }
  [[nodiscard]] std::uint16_t boundOnly() const { return boundPort_; }
  static std::string anotherUserUnavailable() {
    return asNobody([] {}) ? "" : "needs root, with a user nobody, to act as another user";
  }
  Holder listenAsAnotherUser() {
    Holder holder = listen(false);
    asNobody_ = std::make_unique<ReadingAsNobody>(*holders_);
    return holder;
  }

 private:
  static constexpr const char* script = R"(
import socket, sys
v6 = sys.argv[1] == '6'
s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET)
s.bind(('::1' if v6 else '127.0.0.1', 0))
s.listen()
print(s.getsockname()[1], flush=True)
sys.stdin.readline()
s.close()
print('closed', flush=True)
sys.stdin.readline()
)";
  std::unique_ptr<PortHolders> holders_ = makeLinuxPortHolders();
  std::unique_ptr<ReadingAsNobody> asNobody_;
  std::unique_ptr<ChildProcess> listener_;
  int bound_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t boundPort_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, PortHoldersContract, ProcPorts);

}  // namespace
}  // namespace quillmote

int main(int argc, char** argv) {
  if (const std::string why = quillmote::enterOwnNetwork(); why.empty()) {
    quillmote::ownNetworkMissing.clear();
  } else {
    quillmote::ownNetworkMissing = "no network namespace of the test's own can be made here (" + why + ")";
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
