// The platform contracts run against the fakes the unit tests drive the backend, the controller, the window
// and the doctor with; tests/integration/platform runs the same cases against the Linux implementations.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "contracts/accessibility_tree_contract.hpp"
#include "contracts/accessibility_trust_contract.hpp"
#include "contracts/firewall_rules_contract.hpp"
#include "contracts/host_name_contract.hpp"
#include "contracts/key_poster_contract.hpp"
#include "contracts/keychain_contract.hpp"
#include "contracts/mdns_responder_contract.hpp"
#include "contracts/network_interfaces_contract.hpp"
#include "contracts/pasteboard_contract.hpp"
#include "contracts/port_holders_contract.hpp"
#include "contracts/resolve_apps_contract.hpp"
#include "contracts/system_settings_contract.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_firewall_rules.hpp"
#include "fakes/fake_host_name.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_keychain.hpp"
#include "fakes/fake_mdns_responder.hpp"
#include "fakes/fake_network_interfaces.hpp"
#include "fakes/fake_pasteboard.hpp"
#include "fakes/fake_port_holders.hpp"
#include "fakes/fake_resolve_apps.hpp"
#include "fakes/fake_system_settings.hpp"

namespace quillmote {
namespace {

using namespace quillmote::contract;

// Process ids the fakes are told about; none of them is this test process.
constexpr pid_t resolvePid = 4242;
constexpr pid_t windowlessPid = 4343;
// FakeKeys sets this process up just like windowlessPid; the separate number keeps the two cases
// apart.
constexpr pid_t vanishingPid = 4444;

// The typed contract calls its parameter's members by name, so this class and the ones below must
// keep the names and signatures their contracts use. Each owns its fake and hands it out by
// reference, so the contract's calls and the adapter's reads meet in the same object.
class FakeKeys {
 public:
  FakeKeys() {
    poster_.setWithoutWindow(windowlessPid);
    poster_.setWithoutWindow(vanishingPid);
  }
  KeyPoster& subject() { return poster_; }
  static ResolveApp resolve() { return {resolvePid}; }
  static ResolveApp windowless() { return {windowlessPid}; }
  static ResolveApp vanishing() { return {vanishingPid}; }
  // Returns the keys posted to resolvePid since the previous call. If two keys were posted and
  // read, and then a third is posted, seen_ is 2 and the result is the third alone. The count
  // asked for is ignored: the fake's record is read at once, without waiting.
  std::vector<ReceivedKey> received(std::size_t) {
    std::vector<ReceivedKey> keys;
    for (const auto& key : poster_.posted()) {
      // Keys posted to other processes are left out here, so seen_ counts filtered keys and not
      // the poster's whole record.
      if (key.pid == resolvePid) keys.push_back(key.key);
    }
    // The full list is copied before the erase, because seen_ must become the total so far and not
    // the number of new keys.
    const auto all = keys;
    // Valid as long as the poster's record only grows; if it shrank below seen_, the erase would
    // run past the end.
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ = all.size();
    return keys;
  }

 private:
  FakeKeyPoster poster_;
  std::size_t seen_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(KeyPosterFake, KeyPosterContract, FakeKeys);

class FakeApps {
 public:
  ResolveApps& subject() { return apps_; }
  // The pid is the same on each start, so a restarted application can't be told from the earlier
  // one by its number.
  ResolveApp start() {
    apps_.setRunning(resolvePid);
    return {resolvePid};
  }
  void stop() { apps_.setRunning(std::nullopt); }
  // The application goes on running and just stops being the active one.
  void focusElsewhere() { apps_.setActive(false); }

 private:
  FakeResolveApps apps_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(ResolveAppsFake, ResolveAppsContract, FakeApps);

class FakeTree {
 public:
  AccessibilityTree& subject() { return tree_; }
  pid_t start(bool withMenuBar) {
    tree_.setApplicationPid(resolvePid);
    // Without a menu bar the tree knows the application's pid but is given no menus.
    if (withMenuBar) {
      // File and Edit both hold an item titled "Ripple Overwrite"; the differing ids tell which of
      // them was pressed.
      FakeAxNode file{.title = "File", .children = {{.title = "Ripple Overwrite", .id = "file ripple"}}};
      FakeAxNode edit{.title = "Edit",
                      .children = {{.title = "Undo"}, {.title = "Ripple Overwrite", .id = "ripple"}}};
      // "Viewer" begins with the title of its own menu, so a search that matched by prefix would
      // confuse the two.
      FakeAxNode view{.title = "View", .children = {{.title = "Viewer"}}};
      // The root has no title of its own; its children are the menus in the order they appear on
      // the bar.
      tree_.setMenuBar(FakeAxNode{.children = {file, edit, view}});
    }
    return resolvePid;
  }
  // Gives the fake's whole record of presses on each call, unlike FakeKeys::received, which gives
  // the new ones. The count asked for is ignored.
  std::vector<std::string> pressed(std::size_t) { return tree_.pressed(); }

 private:
  FakeAccessibilityTree tree_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AccessibilityTreeFake, AccessibilityTreeContract, FakeTree);

// A session that lets the switch be turned on, as the Linux desktop's does.
class FakeTrust {
 public:
  FakeTrust() { trust_.setGrantOnRequest(true); }
  AccessibilityTrust& subject() { return trust_; }
  void sessionSwitch(bool on) { trust_.setTrusted(on); }
  // Both settings are needed: the first takes the trust away now, the second keeps a later request
  // from granting it again.
  void unreachable() {
    trust_.setTrusted(false);
    trust_.setGrantOnRequest(false);
  }

 private:
  FakeAccessibilityTrust trust_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AccessibilityTrustFake, AccessibilityTrustContract, FakeTrust);

class FakeKeyring {
 public:
  Keychain& subject() { return keychain_; }
  void lock() { keychain_.setLocked(true); }
  // The single old item is either there or not, so this is 0 or 1; the items kept per tablet are
  // counted apart in tabletItems().
  [[nodiscard]] int items() const { return keychain_.item() ? 1 : 0; }
  [[nodiscard]] int tabletItems() const { return static_cast<int>(keychain_.tablets().size()); }
  // Puts the item straight into the fake without going through the Keychain interface, so a
  // contract can start from one that is already stored.
  void storeOldItem(const Bytes& secret) { keychain_.setItem(secret); }
  // The fake's prompt state can be read at once, so this and the next two look at the same flag
  // and wait for nothing.
  [[nodiscard]] bool promptShown() const { return keychain_.promptUp(); }
  [[nodiscard]] bool promptStays() const { return keychain_.promptUp(); }
  [[nodiscard]] bool promptGone() const { return !keychain_.promptUp(); }
  bool answerPrompt(bool accept) { return keychain_.answerUnlock(accept); }

 private:
  FakeKeychain keychain_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(KeychainFake, KeychainContract, FakeKeyring);

class FakeSettings {
 public:
  // The contract says whether a program is installed and the fake whether none is, hence the
  // negation. The same fake is returned each time, so its count of opens carries over between
  // calls.
  SystemSettings& subject(bool installed) {
    settings_.setNoneInstalled(!installed);
    return settings_;
  }
  [[nodiscard]] int opened(int) const { return settings_.accessibilityOpens(); }

 private:
  FakeSystemSettings settings_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(SystemSettingsFake, SystemSettingsContract, FakeSettings);

class FakeClipboard {
 public:
  Pasteboard& subject() { return pasteboard_; }
  // An empty string stands both for a pasteboard without text and for one holding empty text.
  [[nodiscard]] std::string pasted() const { return pasteboard_.text().value_or(""); }

 private:
  FakePasteboard pasteboard_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(PasteboardFake, PasteboardContract, FakeClipboard);

class FakeHost {
 public:
  // The fake's process name must equal what systemName() reports, since that is the name left when
  // no responder gives a local one.
  FakeHost() { host_.process = systemName(); }
  HostName& subject() { return host_; }
  std::string startResponder() {
    host_.local = "studio-mac";
    return *host_.local;
  }
  void stopResponder() { host_.local.reset(); }
  static std::string systemName() { return "studio"; }

 private:
  testing::FakeHostName host_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(HostNameFake, HostNameContract, FakeHost);

// The findings a firewall so set up gives, as the doctor's tests set them.
class FakeFirewall {
 public:
  FirewallRules& subject() { return rules_; }
  // Translates a setup into the finding it leads to; no rules are evaluated here.
  void ufw(UfwSetup setup) {
    using Status = UfwFinding::Status;
    switch (setup) {
      case UfwSetup::absent:
        return rules_.setUfw({});
      case UfwSetup::inactive:
        // allows stays empty rather than false: an inactive firewall gives no verdict on the port.
        return rules_.setUfw({.status = Status::inactive, .allows = {}, .unreadable = {}});
      // An explicit rule and an accepting default give the same finding, which says that the port
      // is let through but not why.
      case UfwSetup::allowsPort:
      case UfwSetup::acceptsByDefault:
        return rules_.setUfw({.status = Status::active, .allows = true, .unreadable = {}});
      case UfwSetup::allowsOtherPort:
        return rules_.setUfw({.status = Status::active, .allows = false, .unreadable = {}});
      case UfwSetup::rulesUnreadable:
        // The firewall is active but its verdict is unknown, so allows stays empty and the finding
        // names the file that could not be read.
        return rules_.setUfw({.status = Status::active, .allows = {}, .unreadable = "/etc/ufw/user.rules"});
    }
  }
  static std::string nftUnavailable() { return {}; }
  void nft(NftSetup setup) {
    using Status = NftFinding::Status;
    switch (setup) {
      case NftSetup::noProgram:
        return rules_.setNftables({});
      case NftSetup::notAllowedToList:
        return rules_.setNftables({.status = Status::unreadable,
                                   .why = "Operation not permitted (you must be root)",
                                   .droppingChain = {}});
      case NftSetup::dropsPort:
        // The droppingChain on the right is not the field but a name from outside this class. When
        // the rules were read and the field is empty, as in the next case, no chain drops the
        // port.
        return rules_.setNftables({.status = Status::read, .why = {}, .droppingChain = droppingChain});
      case NftSetup::dropsOtherPort:
        return rules_.setNftables({.status = Status::read, .why = {}, .droppingChain = {}});
    }
  }

 private:
  FakeFirewallRules rules_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(FirewallRulesFake, FirewallRulesContract, FakeFirewall);

class FakeMdns {
 public:
  MdnsResponder& subject() { return responder_; }
  void start(Responding how) {
    if (how == Responding::never) return responder_.setAnswer(std::nullopt);
    // The name alone is the answer for a responder without addresses; withAddresses adds one IPv4
    // and one IPv6 address, both from the ranges reserved for documentation.
    MdnsAnswer answer{.name = "quillmote-contract.local", .addresses = {}};
    if (how == Responding::withAddresses) answer.addresses = {"192.0.2.7", "2001:db8::7"};
    responder_.setAnswer(answer);
  }
  void stop() { responder_.setAnswer(std::nullopt); }

 private:
  FakeMdnsResponder responder_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(MdnsResponderFake, MdnsResponderContract, FakeMdns);

// The kernel's part played by hand: the addresses of interfaces that are up, the default routes by metric.
class FakeNetwork {
 public:
  static std::string unavailable() { return {}; }
  NetworkInterfaces& subject() { return network_; }
  void add(const TestInterface& interface) {
    // An interface that is down contributes no addresses at all.
    if (!interface.up) return;
    for (const auto& withLength : interface.addresses) {
      const std::string text = withLength.substr(0, withLength.find('/'));
      const bool v6 = text.find(':') != std::string::npos;
      InterfaceAddress address{.interface = interface.name,
                               .family = v6 ? InterfaceAddress::Family::ipv6 : InterfaceAddress::Family::ipv4,
                               .bytes = {},
                               .text = text};
      (void)inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), address.bytes.data());
      network_.listed.push_back(address);
    }
  }
  void addDefaultRoute(const std::string& interface, const std::string&, int metric) {
    routes_.emplace_back(metric, interface);
    // Lower metrics come first, and the stable sort keeps routes of equal metric in the order they
    // were added.
    std::stable_sort(routes_.begin(), routes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    network_.defaults.clear();
    for (const auto& [_, name] : routes_) {
      // An interface with several default routes is listed once, at its lowest metric. Adding eth0
      // at 100, wlan0 at 50 and eth0 at 20 gives eth0, wlan0.
      if (std::find(network_.defaults.begin(), network_.defaults.end(), name) == network_.defaults.end()) {
        network_.defaults.push_back(name);
      }
    }
  }

 private:
  testing::FakeNetworkInterfaces network_;
  // Keeps each route, repeated interfaces included, because defaults is rebuilt from this list
  // whenever one is added.
  std::vector<std::pair<int, std::string>> routes_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(NetworkInterfacesFake, NetworkInterfacesContract, FakeNetwork);

class FakePorts {
 public:
  PortHolders& subject() { return ports_; }
  Holder listen(bool ipv6) {
    // Each family has its own port. The number is remembered because stopListening() is not told
    // which one to end.
    current_ = ipv6 ? 40006 : 40004;
    Holder holder{
        .port = current_,
        .expected = {.uid = 1000, .pid = resolvePid, .program = "python3", .arguments = {"python3", "-c"}}};
    ports_.setListener(current_, holder.expected);
    return holder;
  }
  void stopListening() { ports_.setListener(current_, std::nullopt); }
  // No listener is ever set on this port, so the fake has no holder to report for it.
  static std::uint16_t boundOnly() { return 40008; }
  static std::string anotherUserUnavailable() { return {}; }
  // The holder has a uid but no pid, program or arguments, as for a process whose details another
  // user can't see. current_ is left alone, so stopListening() does not end this listener.
  Holder listenAsAnotherUser() {
    Holder holder{.port = 40010, .expected = {.uid = 0, .pid = {}, .program = {}, .arguments = {}}};
    ports_.setListener(holder.port, holder.expected);
    return holder;
  }

 private:
  FakePortHolders ports_;
  std::uint16_t current_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(PortHoldersFake, PortHoldersContract, FakePorts);

}  // namespace
}  // namespace quillmote
