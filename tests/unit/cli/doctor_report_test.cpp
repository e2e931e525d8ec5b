// The doctor's lines and exit status over fakes: each case changes one service from a machine where all is
// well and names the line it expects; the other lines stay ok.
#include "cli/doctor_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_firewall_rules.hpp"
#include "fakes/fake_keychain.hpp"
#include "fakes/fake_mdns_responder.hpp"
#include "fakes/fake_port_holders.hpp"
#include "fakes/fake_resolve_apps.hpp"

namespace quillmote::cli {
namespace {

// Runs runDoctorChecks over fakes and compares the text of its lines and the exit status. A
// Machine holds one fake for each service and starts with nothing wrong; check() hands them over
// as DoctorServices for a given port. Each Case names a change to that Machine, the line it
// affects and the wording to expect, and the parameterized test runs the case on a new Machine.
// Lines are found by position, so Line has to keep the order in which runDoctorChecks returns
// them. Two further tests stand outside the table: one asks about another port, the other counts
// the questions put to the accessibility tree.
constexpr uid_t me = 1000;

// The name goes at the end of the id, so tablets with different names in one case get different
// ids. Designated initializers run in order: id copies the name before the next line moves it
// away, so these two must not change places. The secret's bytes are all alike because the cases
// vary only its length.
TabletItem tablet(std::string name, std::size_t keyLength) {
  return {.id = "0123456789abcdef0123456789abcdef" + name,
          .name = std::move(name),
          .paired = "2027-01-04T05:10:23Z",
          .secret = Bytes(keyLength, 7)};
}

// The members are public so that a case can alter one directly before check() runs. The lambda in
// check() captures this, so a Machine has to stay in place while its services are in use; they are
// local to check(), which ensures it.
struct Machine {
  FakePortHolders ports;
  FakeMdnsResponder mdns;
  FakeFirewallRules firewall;
  FakeKeychain keychain;
  FakeAccessibilityTrust trust{true};
  FakeResolveApps resolve;
  FakeAccessibilityTree tree;
  // The two flags are separate: ok says whether the request succeeded, fromScript whether the
  // answer came from the script itself. The scripting cases set ok to false with either value of
  // fromScript and expect different advice.
  ScriptAnswer script{.reply = {.ok = true, .message = "", .project = "Reel 1"}, .fromScript = true};
  std::optional<std::string> display = ":0";

  // All well: the port free, a responder with addresses, ufw allowing, nftables read without a drop, the key
  // in an unlocked keyring, display and switch on, Resolve running, its scripting answering.
  Machine() {
    // One IPv4 and one IPv6 address, so the expected line also shows how several addresses are
    // joined. The name is the hostName given in check(), "studio", with .local added.
    mdns.setAnswer(MdnsAnswer{.name = "studio.local", .addresses = {"192.168.1.20", "fd00::20"}});
    firewall.setUfw({.status = UfwFinding::Status::active, .allows = true, .unreadable = {}});
    // A status of read with no dropping chain is what earns a plain ok. A default finding, as the
    // NftAbsent case sets, reads as nft not being installed.
    firewall.setNftables({.status = NftFinding::Status::read, .why = {}, .droppingChain = std::nullopt});
    keychain.setTablets({tablet("Studio iPad", 32)});
    resolve.setRunning(4242);
  }

  // The default port is the one written into the table's expected lines. The services are put
  // together anew on each call, so whatever a test changed in the fakes, script or display
  // beforehand is what the checks see.
  std::vector<DoctorLine> check(std::uint16_t port = 58942) {
    DoctorServices services{.ports = ports,
                            .mdns = mdns,
                            .firewall = firewall,
                            .keychain = keychain,
                            .trust = trust,
                            .resolve = resolve,
                            .tree = tree,
                            .scriptStatus = [this] { return script; },
                            .user = me,
                            .hostName = "studio",
                            .display = display};
    return runDoctorChecks(services, port);
  }
};

// The values serve as indexes into the returned lines: mdns is 1, so lines[mdns] is the second
// line. A new check needs its enumerator at the matching place, before lineCount, which is then
// again the number of lines. The enum is unscoped so that its values convert to an index without a
// cast.
enum Line { port, mdns, ufw, nft, keyring, access, resolve, bus, scripting, lineCount };

// One row of the table. A row whose change does nothing checks the wording of a line on the
// untouched Machine.
struct Case {
  // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(Machine&)> change;
  Line line;
  // Its opening also sets the exit status the test expects: "problem: " means 1, anything else 0.
  const char* expected;  // the whole line
};

// An empty pid stands for a holder whose process could not be found; the uid is still known then,
// and the advice depends on whether it is this user's.
PortListener listener(uid_t uid, std::optional<pid_t> pid, std::string program,
                      std::vector<std::string> arguments = {}) {
  return {.uid = uid, .pid = pid, .program = std::move(program), .arguments = std::move(arguments)};
}

const Case cases[] = {
    {"PortFree", [](Machine&) {}, port, "ok: TCP port 58942 is free for the companion"},
    {"PortHeldByThisUsersServe",
     [](Machine& m) {
       // The program name alone does not make quillmote the companion: the argument serve does.
       // The window in the next case is known by its program name, without arguments.
       m.ports.setListener(58942, listener(me, 77, "quillmote", {"quillmote", "serve"}));
     },
     port, "ok: TCP port 58942 is held by this user's companion, quillmote serve (process 77)"},
    {"PortHeldByThisUsersWindow",
     [](Machine& m) { m.ports.setListener(58942, listener(me, 78, "quillmote-companion")); }, port,
     "ok: TCP port 58942 is held by this user's companion, the Quillmote Companion window (process 78)"},
    {"PortHeldByAnotherProgram",
     [](Machine& m) {
       // The line names the program, python3, and leaves out its arguments.
       m.ports.setListener(58942, listener(me, 79, "python3", {"python3", "-m", "http.server"}));
     },
     port,
     "problem: TCP port 58942 is held by python3 (process 79); stop that program, then start the companion"},
    {"PortHeldByQuillmoteSendIsNoCompanion",
     [](Machine& m) {
       // Same program and same user as the serve case, but with another subcommand, so the port
       // counts as taken by a stranger and the line is a problem.
       m.ports.setListener(58942, listener(me, 80, "quillmote", {"quillmote", "pair"}));
     },
     port,
     "problem: TCP port 58942 is held by quillmote (process 80); stop that program, then start the "
     "companion"},
    {"PortHeldByAnotherUserUnseen",
     [](Machine& m) { m.ports.setListener(58942, listener(0, std::nullopt, "")); }, port,
     "problem: TCP port 58942 is held by a program of another user (user ID 0), which this user may not look "
     "at; find it with `sudo ss -ltnp 'sport = :58942'` and have it stopped"},
    {"PortHeldByAnotherUsersCompanionIsAProblem",
     [](Machine& m) { m.ports.setListener(58942, listener(1001, 81, "quillmote-companion")); }, port,
     "problem: TCP port 58942 is held by quillmote-companion (process 81) of another user (user ID 1001); "
     "ask "
     "them to stop it, or stop it as root"},
    {"PortHeldByThisUserUnfound",
     [](Machine& m) { m.ports.setListener(58942, listener(me, std::nullopt, "")); }, port,
     "problem: TCP port 58942 is held by a program of this user that could not be found (in another "
     "namespace "
     "or container, say); find it with `sudo ss -ltnp 'sport = :58942'` and stop it"},
    {"ResponderAnswers", [](Machine&) {}, mdns,
     "ok: an mDNS responder answers for studio.local with 192.168.1.20, fd00::20"},
    {"NoResponder", [](Machine& m) { m.mdns.setAnswer(std::nullopt); }, mdns,
     "problem: no mDNS responder answers for studio.local, so the tablet cannot find this computer by that "
     "name; start one (`sudo systemctl enable --now avahi-daemon`), or pair by address instead: `quillmote "
     "pair --addresses`, then `quillmote pair --host ADDRESS`"},
    {"ResponderWithoutAddress",
     [](Machine& m) { m.mdns.setAnswer(MdnsAnswer{.name = "studio.local", .addresses = {}}); }, mdns,
     "problem: the mDNS responder answers for studio.local but gives it no address; check avahi-daemon's "
     "interfaces (allow-interfaces in /etc/avahi/avahi-daemon.conf), or pair by address instead: `quillmote "
     "pair --addresses`, then `quillmote pair --host ADDRESS`"},
    {"UfwAllows", [](Machine&) {}, ufw, "ok: ufw is active and lets TCP 58942 in"},
    {"UfwWithoutRule",
     [](Machine& m) {
       // Here allows is false: the rules were read and none lets the port in. The next case leaves
       // it empty, which means the rules could not be read.
       m.firewall.setUfw({.status = UfwFinding::Status::active, .allows = false, .unreadable = {}});
     },
     ufw, "problem: ufw is active without a rule for TCP 58942; let it in: `sudo ufw allow Quillmote`"},
    {"UfwRulesUnreadable",
     [](Machine& m) {
       // Not knowing counts as a problem here, since an active ufw may be blocking the port. The
       // unreadable path is repeated in the line so that the user knows which file was meant.
       m.firewall.setUfw({.status = UfwFinding::Status::active,
                          .allows = std::nullopt,
                          .unreadable = "/etc/ufw/user.rules"});
     },
     ufw,
     "problem: ufw is active and its rules (/etc/ufw/user.rules) cannot be read as this user; check that "
     "`sudo "
     "ufw status` lets TCP 58942 in, or let it in: `sudo ufw allow Quillmote`"},
    {"UfwInactive",
     [](Machine& m) {
       // With ufw inactive the empty allows does not matter: the line is ok although nothing is
       // known about a rule.
       m.firewall.setUfw({.status = UfwFinding::Status::inactive, .allows = {}, .unreadable = {}});
     },
     ufw, "ok: ufw is installed but not active"},
    {"UfwAbsent", [](Machine& m) { m.firewall.setUfw({}); }, ufw, "ok: ufw is not installed"},
    {"NftNoDrop", [](Machine&) {}, nft, "ok: no nftables input chain drops TCP 58942"},
    {"NftDrops",
     [](Machine& m) {
       // The chain's text, family, table and chain name together, is used twice in the expected
       // line: to say what drops the port and inside the suggested nft command.
       m.firewall.setNftables(
           {.status = NftFinding::Status::read, .why = {}, .droppingChain = "inet filter input"});
     },
     nft,
     "problem: the nftables chain inet filter input drops TCP 58942; let it in, e.g. `sudo nft insert rule "
     "inet "
     "filter input tcp dport 58942 accept` (or with the firewall tool that made the chain)"},
    {"NftUnreadableSaysWhatWasNotChecked",
     [](Machine& m) {
       // Unlike unreadable ufw rules this stays ok, and so leaves the exit status at 0; the line
       // says instead that the rules were not checked, gives the reason from why and tells how to
       // look as root.
       m.firewall.setNftables({.status = NftFinding::Status::unreadable,
                               .why = "Operation not permitted (you must be root)",
                               .droppingChain = std::nullopt});
     },
     nft,
     "ok: nftables rules not checked: this user may not list them (nft: Operation not permitted (you must be "
     "root)); to check, run `sudo nft list ruleset` and look for an input chain that drops TCP 58942"},
    {"NftAbsent", [](Machine& m) { m.firewall.setNftables({}); }, nft,
     "ok: nftables rules not checked: nft is not installed"},
    {"OneTabletsKeyHeld", [](Machine&) {}, keyring,
     "ok: the login keyring is unlocked and holds the keys of 1 tablet"},
    {"ThreeTabletsKeysHeld",
     [](Machine& m) {
       // Replaces the one tablet the Machine starts with, so the count is 3 and not 4, and the
       // wording turns plural.
       m.keychain.setTablets({tablet("Studio iPad", 32), tablet("Edit Bay", 32), tablet("Tablet 3", 32)});
     },
     keyring, "ok: the login keyring is unlocked and holds the keys of 3 tablets"},
    // The tablets speak for the keyring: an old item beside them is moved at the next start.
    {"TabletsBesideTheOldItem", [](Machine& m) { m.keychain.setItem(Bytes(32, 9)); }, keyring,
     "ok: the login keyring is unlocked and holds the keys of 1 tablet"},
    {"OneTabletsKeyOfAnotherLength",
     [](Machine& m) {
       // One byte short of 32. The count covers both tablets, but only the one with the wrong
       // length is named, and the advice is in the singular.
       m.keychain.setTablets({tablet("Studio iPad", 32), tablet("Edit Bay", 31)});
     },
     keyring,
     "problem: the login keyring is unlocked and holds the keys of 2 tablets, but the key of \"Edit Bay\" is "
     "not "
     "32 bytes; make a new one with `quillmote pair --new-key --tablet NAME` (that tablet must then scan the "
     "new code)"},
    {"NoTabletsKeyOfTheRightLength",
     [](Machine& m) {
       // Too long, empty and too short all count as wrong. With three such keys the names are
       // joined as a list, commas first and "and" before the last, and the advice turns plural.
       m.keychain.setTablets({tablet("Studio iPad", 33), tablet("Edit Bay", 0), tablet("Tablet 3", 16)});
     },
     keyring,
     "problem: the login keyring is unlocked and holds the keys of 3 tablets, but the keys of \"Studio "
     "iPad\", "
     "\"Edit Bay\" and \"Tablet 3\" are not 32 bytes; make new ones with `quillmote pair --new-key --tablet "
     "NAME` (each of those tablets must then scan its new code)"},
    {"OldItemAlone",
     [](Machine& m) {
       // The Machine's own tablet has to go first: while a tablet is there the old item is not
       // mentioned, as the case TabletsBesideTheOldItem shows.
       m.keychain.setTablets({});
       m.keychain.setItem(Bytes(32, 9));
     },
     keyring,
     "ok: the login keyring is unlocked and holds the pairing key of an earlier version, which becomes the "
     "tablet \"Tablet 1\" at the companion's next start (a tablet paired with it keeps working)"},
    {"OldItemOfAnotherLengthAlone",
     [](Machine& m) {
       // At 16 bytes the old key cannot become a tablet's, so the line is a problem and advises
       // adding a tablet, where a 32-byte item gives an ok.
       m.keychain.setTablets({});
       m.keychain.setItem(Bytes(16, 1));
     },
     keyring,
     "problem: the login keyring holds no tablet key, and the pairing key of an earlier version in it is not "
     "32 bytes; add a tablet with `quillmote pair --add NAME` (the tablet must then scan its code)"},
    {"NoKeyYet", [](Machine& m) { m.keychain.setTablets({}); }, keyring,
     "problem: the login keyring holds no tablet key yet; start the companion once (Start Companion, or "
     "`quillmote serve`), which makes one, or add a tablet with `quillmote pair --add NAME`"},
    {"KeyringLocked", [](Machine& m) { m.keychain.setLocked(true); }, keyring,
     "problem: the login keyring is locked; unlock it (by logging in to the desktop, or with Seahorse), or "
     "give serve the key with --key-file FILE"},
    {"KeyringUnreachable", [](Machine& m) { m.keychain.setReadFails(true); }, keyring,
     "problem: the login keyring cannot be reached (no Secret Service in this session?); run this in the "
     "desktop session with its keyring, or give serve the key with --key-file FILE"},
    {"DisplayAndSwitchOn", [](Machine&) {}, access,
     "ok: the display :0 answers and the session's accessibility switch is on"},
    {"NoDisplay", [](Machine& m) { m.display.reset(); }, access,
     "problem: DISPLAY is not set, so no key press can reach Resolve; run this in the desktop session (for "
     "the "
     "user service: `systemctl --user import-environment DISPLAY`)"},
    {"NotTrusted", [](Machine& m) { m.trust.setTrusted(false); }, access,
     "problem: the display :0 does not answer or the session's accessibility switch is off; check that "
     "DISPLAY "
     "is this desktop's, and turn on assistive technologies in the desktop's accessibility settings (or "
     "`gsettings set org.gnome.desktop.interface toolkit-accessibility true`)"},
    {"ResolveRuns", [](Machine&) {}, resolve, "ok: DaVinci Resolve runs as this user (process 4242)"},
    {"ResolveNotRunning", [](Machine& m) { m.resolve.setRunning(std::nullopt); }, resolve,
     "problem: DaVinci Resolve is not running as this user; open it (another user's Resolve does not count)"},
    {"ResolveOnTheBus", [](Machine&) {}, bus,
     "ok: DaVinci Resolve (process 4242) is on the accessibility bus, so \"ripple\" can press its Edit menu"},
    {"ResolveNotOnTheBus", [](Machine& m) { m.tree.setApplicationMissing(true); }, bus,
     "problem: Resolve (pid 4242) is not on the accessibility bus: it started before accessibility was "
     "available on its display. Restart Resolve to use the Edit menu from the tablet."},
    {"ResolveStartedMomentsAgo",
     [](Machine& m) {
       // Takes Resolve off the bus; the following call says why it is missing. ResolveNotOnTheBus
       // makes only this first call and gets the advice to restart Resolve.
       m.tree.setApplicationMissing(true);
       m.tree.setMissingAs(BusPresence::joining);
     },
     bus,
     "problem: DaVinci Resolve (process 4242) started moments ago and is not on the accessibility bus yet; "
     "run "
     "this again in a few seconds"},
    {"NoBusToAsk",
     [](Machine& m) {
       m.tree.setApplicationMissing(true);
       // The bus itself is silent here, so the advice concerns the desktop session and not
       // Resolve, which may be in order.
       m.tree.setMissingAs(BusPresence::unreachable);
     },
     bus,
     "problem: the accessibility bus does not answer, so \"ripple\" cannot press Resolve's Edit menu; log "
     "out and in again, or restart the desktop's accessibility service (at-spi-bus-launcher)"},
    {"ScriptingAnswers", [](Machine&) {}, scripting,
     "ok: Resolve's external scripting answers (project Reel 1)"},
    {"ScriptingRefuses",
     [](Machine& m) {
       // The script did answer, with a refusal, so its message is passed on as it stands. In the
       // next case fromScript is false, and the line adds how to set up external scripting.
       m.script = {.reply = {.ok = false, .message = "Open a project in Resolve."}, .fromScript = true};
     },
     scripting, "problem: Resolve's external scripting does not answer: Open a project in Resolve."},
    {"ScriptSilent",
     [](Machine& m) { m.script = {.reply = {.ok = false, .message = "No reply."}, .fromScript = false}; },
     scripting,
     "problem: the Resolve script did not answer: No reply.; in Resolve Studio set Preferences → System → "
     "General → External scripting using to Local, and open a project"},
};

class Doctor : public ::testing::TestWithParam<Case> {};

// Runs once for each row. The change is made before check(), because the checks read the fakes
// during that call.
TEST_P(Doctor, SaysOneLinePerCheckAndFailsOnAnyProblem) {
  const Case& c = GetParam();
  Machine machine;
  c.change(machine);
  const auto lines = machine.check();
  // Must be an ASSERT: with fewer lines than lineCount, the indexing below would read past the end
  // of the vector.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(lineCount));
  EXPECT_EQ(lines[c.line].shown(), c.expected);
  // The other lines are held only to being no problem, not to a fixed text, because a change may
  // reword them. With trust off, for instance, the bus line turns to "not checked" and is still
  // ok.
  for (int i = 0; i < lineCount; ++i) {
    if (i != c.line) {
      EXPECT_FALSE(lines[i].problem) << lines[i].shown();
    }
  }
  // Any single problem makes the status 1. Since the loop above has shown the other lines free of
  // problems, the status here depends on this case's line alone.
  const bool problem = std::string(c.expected).starts_with("problem: ");
  EXPECT_EQ(doctorExitStatus(lines), problem ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, Doctor, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Without this function GoogleTest would number the cases; with it a
                           // failure shows a name such as PortFree, which can also be used in a
                           // test filter.
                           return std::string(info.param.name);
                         });

TEST(DoctorPort, AnotherPortIsAskedForAndNamedInTheAdvice) {
  Machine machine;
  machine.firewall.setUfw({.status = UfwFinding::Status::active, .allows = false, .unreadable = {}});
  // Had the check still looked at 58942, this listener would turn the port line into a problem;
  // the expected ok shows that 6000 was asked about.
  machine.ports.setListener(58942, listener(me, 90, "python3"));  // not the port asked about
  const auto lines = machine.check(6000);
  EXPECT_EQ(lines[port].shown(), "ok: TCP port 6000 is free for the companion");
  // The firewall fake keeps the port it was asked for, so this shows that the number reached the
  // service and not just the wording.
  EXPECT_EQ(machine.firewall.askedPort(), 6000);
  // For 58942 the advice names the ufw profile Quillmote; for another port it gives the port
  // number and protocol instead.
  EXPECT_EQ(lines[ufw].shown(),
            "problem: ufw is active without a rule for TCP 6000; let it in: `sudo ufw allow "
            "6000/tcp`");
}

// Asking for the accessibility bus starts it: never while access is off, nor with no Resolve to look for.
TEST(DoctorBus, TheBusIsAskedOnlyWhileResolveRunsAndAccessIsOn) {
  Machine off;
  off.trust.setTrusted(false);
  // The skipped check is an ok because the access line already reports the cause as a problem, so
  // one fault is not counted twice.
  EXPECT_EQ(off.check()[bus].shown(),
            "ok: Resolve on the accessibility bus not checked: accessibility access is off");
  EXPECT_EQ(off.tree.presenceCalls(), 0);
  Machine none;
  none.resolve.setRunning(std::nullopt);
  EXPECT_EQ(none.check()[bus].shown(),
            "ok: Resolve on the accessibility bus not checked: Resolve is not running");
  EXPECT_EQ(none.tree.presenceCalls(), 0);
  // The counterpart to the two above: on an untouched Machine the tree is asked exactly once, so
  // the zeros before are not due to a check that never asks.
  Machine on;
  (void)on.check();
  EXPECT_EQ(on.tree.applicationPids().size(), 0U) << "only presence() is asked";
  EXPECT_EQ(on.tree.presenceCalls(), 1);
}

}  // namespace
}  // namespace quillmote::cli
