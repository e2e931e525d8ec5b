// The firewall check's readers: nftables rulesets in nft's JSON form, and ufw's files in a folder of the
// test's own standing in for /etc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/linked/host_firewall_rules.hpp"
#include "platform/linux/linked/nft_ruleset.hpp"

namespace quillmote {
namespace {

// A ruleset of one inet table with the given chains and rules (JSON items, without the outer list).
std::string ruleset(const std::string& items) {
  // The items text must hold at least one JSON object. The table item before it ends in a comma,
  // so with empty text the list would close right after that comma and no longer be valid JSON.
  return R"({"nftables": [{"metainfo": {"json_schema_version": 1}},
             {"table": {"family": "inet", "name": "filter", "handle": 1}}, )" +
         items + "]}";
}

// Makes a base chain: the type, hook and policy tie it to incoming packets and say what happens to
// those no rule decides. The family goes into the chain item alone. With "ip" the table item from
// ruleset() still says inet, so an answer of "ip filter input" has to come from the chain's own
// fields.
std::string inputChain(const char* policy, const char* family = "inet") {
  return std::string(R"({"chain": {"family": ")") + family +
         R"(", "table": "filter", "name": "input", "handle": 1, "type": "filter", "hook": "input",
           "prio": 0, "policy": ")" +
         policy + R"("}})";
}

// Without a hook or a policy this is a regular nftables chain: packets reach it only through a
// jump or goto from another chain, and at its end they go back to the caller.
std::string chain(const char* name) {
  return std::string(R"({"chain": {"family": "inet", "table": "filter", "name": ")") + name +
         R"(", "handle": 2}})";
}

// The expressions are JSON objects joined by commas, without the outer brackets. nft evaluates
// them from left to right, so a match has to stand before the verdict it guards. The family is
// fixed to inet, so a rule made here does not belong to a chain made with inputChain(..., "ip").
std::string rule(const char* chainName, const std::string& expressions) {
  return std::string(R"({"rule": {"family": "inet", "table": "filter", "chain": ")") + chainName +
         R"(", "expr": [)" + expressions + "]}}";
}

const std::string dport58942 =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 58942}})";
// 58942 is not listed by itself; it lies within 58000 to 59000. A reader that compared only the
// single numbers, here 22, would miss the accept.
const std::string dportSet =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}},
        "right": {"set": [22, {"range": [58000, 59000]}]}}})";
// The first packet of a new connection is in neither of these states, so an accept behind this
// match does not help a tablet that connects for the first time.
const std::string established =
    R"({"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}})";
const std::string loopback =
    R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}})";
const std::string fromLan =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}},
        "right": {"prefix": {"addr": "192.168.1.0", "len": 24}}}})";
const std::string accept = R"({"accept": null})";
const std::string drop = R"({"drop": null})";
// Unlike accept and drop, this verdict carries an object instead of null, so it has to be
// recognised by its key and not by its value.
const std::string reject = R"({"reject": {"type": "tcp reset"}})";

struct Case {
  const char* name;
  std::string json;
  // Family, table and name of the hooked chain, joined by spaces; nullopt when no drop is claimed,
  // which includes text that is not JSON at all.
  std::optional<std::string> dropping;
};

// The expected answers follow a new TCP connection through the input chain: the first rule that
// surely applies decides, a jump is followed and may come back, and the policy settles the rest. A
// drop is claimed only when it is certain, so an accept that may match, such as the one for the
// LAN, is enough for nullopt.
TEST(NftRuleset, FindsTheInputChainThatDropsTheCompanionsPort) {
  const Case cases[] = {
      {"no tables", R"({"nftables": [{"metainfo": {}}]})", std::nullopt},
      {"not a ruleset", "Error: Operation not permitted", std::nullopt},
      {"accept policy, nothing else", ruleset(inputChain("accept")), std::nullopt},
      {"drop policy", ruleset(inputChain("drop")), "inet filter input"},
      {"drop policy, port accepted",
       ruleset(inputChain("drop") + "," + rule("input", dport58942 + "," + accept)), std::nullopt},
      {"drop policy, a range holds the port",
       ruleset(inputChain("drop") + "," + rule("input", dportSet + "," + accept)), std::nullopt},
      {"a rule drops the port", ruleset(inputChain("accept") + "," + rule("input", dport58942 + "," + drop)),
       "inet filter input"},
      {"a rule rejects the port",
       ruleset(inputChain("accept") + "," + rule("input", dport58942 + "," + reject)), "inet filter input"},
      {"established and loopback accepts do not let a new tablet in",
       ruleset(inputChain("drop") + "," + rule("input", established + "," + accept) + "," +
               rule("input", loopback + "," + accept)),
       "inet filter input"},
      {"an accept for the LAN may let it in: no drop is claimed",
       ruleset(inputChain("drop") + "," + rule("input", fromLan + "," + accept)), std::nullopt},
      {"accepted in a jumped-to chain (as ufw and firewalld do)",
       ruleset(inputChain("drop") + "," + chain("user") + "," +
               rule("input", R"({"jump": {"target": "user"}})") + "," +
               rule("user", dport58942 + "," + accept)),
       std::nullopt},
      {"a jumped-to chain that returns leaves the policy",
       ruleset(inputChain("drop") + "," + chain("user") + "," +
               rule("input", R"({"jump": {"target": "user"}})") + "," + rule("user", R"({"return": null})")),
       "inet filter input"},
      {"a drop of another port", ruleset(inputChain("accept") + "," + rule("input", R"({"match": {"op": "==",
         "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 22}}, )" + drop)),
       std::nullopt},
      {"an ip family chain counts too", ruleset(inputChain("drop", "ip")), "ip filter input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nft::chainDroppingTcp(c.json, 58942), c.dropping) << c.name;
  }
}

TEST(UfwRules, AnAcceptForThePortInTheUserChainAllows) {
  const struct {
    const char* line;
    bool allows;
  } cases[] = {
      {"-A ufw-user-input -p tcp --dport 58942 -j ACCEPT", true},
      {"-A ufw6-user-input -p tcp --dport 58942 -j ACCEPT", true},
      {"-A ufw-user-input -p tcp -m multiport --dports 22,58000:59000 -j ACCEPT -m comment --comment "
       "'dapp_Q'",
       true},
      {"-A ufw-user-input -s 192.168.1.0/24 -j ACCEPT", true},
      {"-A ufw-user-input -p udp --dport 58942 -j ACCEPT", false},
      {"-A ufw-user-input -p tcp --dport 22 -j ACCEPT", false},
      {"-A ufw-user-input -p tcp --dport 58942 -j DROP", false},
      {"### tuple ### allow tcp 58942 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"-A ufw-user-output -p tcp --dport 58942 -j ACCEPT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ufwRuleAllows(c.line, 58942), c.allows) << c.line;
  }
}

class Ufw : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time out of each other's folders. Both
  // subfolders are needed up front, because an ofstream creates a file but not its folder.
  void SetUp() override {
    etc = std::filesystem::temp_directory_path() / ("quillmote-ufw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(etc / "ufw");
    std::filesystem::create_directories(etc / "default");
  }
  void TearDown() override { std::filesystem::remove_all(etc); }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next read(). Opening it truncates, so a second write to the same name replaces the first.
  void write(const std::string& name, const std::string& text) { std::ofstream(etc / name) << text; }
  // Makes a new reader for each call, so a result can't come from files read earlier in the test.
  UfwFinding read() { return HostFirewallRules(etc, {}).ufw(58942); }

  std::filesystem::path etc;
};

TEST_F(Ufw, ReadsItsSwitchPolicyAndRules) {
  // The ufw folder exists but is empty: without ufw.conf, ufw counts as not installed.
  EXPECT_EQ(read().status, UfwFinding::Status::absent);
  write("ufw/ufw.conf", "# comment\nENABLED=no\n");
  EXPECT_EQ(read().status, UfwFinding::Status::inactive);

  write("ufw/ufw.conf", "ENABLED=yes\nLOGLEVEL=low\n");
  write("default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n");
  // Only port 22 is accepted here, and the IPv6 file has no rule, so with a DROP policy the answer
  // for 58942 is a definite false.
  write("ufw/user.rules", "*filter\n-A ufw-user-input -p tcp --dport 22 -j ACCEPT\nCOMMIT\n");
  write("ufw/user6.rules", "*filter\nCOMMIT\n");
  auto finding = read();
  EXPECT_EQ(finding.status, UfwFinding::Status::active);
  EXPECT_EQ(finding.allows, false);

  // One accept in either file is enough: user.rules still opens port 22 alone.
  write("ufw/user6.rules", "-A ufw6-user-input -p tcp --dport 58942 -j ACCEPT\n");
  EXPECT_EQ(read().allows, true);

  write("default/ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n");
  // Takes the accept away again, so that only the policy can make the next answer true.
  write("ufw/user6.rules", "");
  EXPECT_EQ(read().allows, true) << "a default policy of ACCEPT lets everything in";

  write("default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n");
  // A missing rules file might have held an accept, so the answer becomes unknown instead of
  // false, and the finding names the file that could not be read.
  std::filesystem::remove(etc / "ufw" / "user.rules");
  finding = read();
  EXPECT_EQ(finding.allows, std::nullopt);
  EXPECT_EQ(finding.unreadable, (etc / "ufw" / "user.rules").string());
}

TEST(Nft, NoProgramIsAbsent) {
  EXPECT_EQ(HostFirewallRules("/nonexistent", {"/nonexistent/nft"}).nftables(58942).status,
            NftFinding::Status::absent);
}

}  // namespace
}  // namespace quillmote
