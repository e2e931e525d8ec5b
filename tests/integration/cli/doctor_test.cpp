// `quillmote doctor` on a real session, each check where it holds and where it does not: the port free,
// held by this user's serve, by another program and by another user; an nftables input chain that drops the
// port (a network namespace of the test's own); an mDNS responder that answers and none; the keyring with
// a tablet's key, the old single key, none and locked; the display and the accessibility switch; Resolve and
// its scripting (a stand-in process and the tests' fake scripting module). Runs in a session of its own: it
// locks the keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_system_bus.hpp"
#include "run_program.hpp"
#include "serve_program.hpp"
#include "tests/integration/companion/session_tools.hpp"
#include "tests/unit/net/loopback.hpp"

namespace quillmote::testing {
namespace {

using namespace std::chrono_literals;

// The doctor's line that holds fragment, or "" when none does.
std::string lineWith(const std::string& output, const std::string& fragment) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The first matching line wins and the match is case-sensitive, so "display" and "DISPLAY" can
    // pick different lines of the same output. A missing line gives "", which fails the
    // comparisons below instead of crashing.
    if (line.find(fragment) != std::string::npos) return line;
  }
  return {};
}

// Runs doctor with these variables set (or, for an empty value, unset) for the run alone.
Finished doctor(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The optional keeps a variable that was unset apart from one that was set to nothing, so each
  // goes back to exactly what it was.
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  for (const auto& [name, value] : env) {
    const char* was = std::getenv(name.c_str());
    // The old value is copied before the change below, since setenv and unsetenv may invalidate
    // the pointer that getenv returned.
    before.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<std::string> all{"doctor"};
  all.insert(all.end(), args.begin(), args.end());
  Finished result = runQuillmote(all, 60s);
  // Put back in the order saved, so a name may appear only once in env: for a duplicate, the
  // second saved value would already be the first one's new value.
  for (const auto& [name, was] : before) {
    if (was) {
      ::setenv(name.c_str(), was->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  return result;
}

// Every line an ok or a problem, and the status 1 exactly when one is a problem.
void expectWellFormed(const Finished& run) {
  std::istringstream lines(run.out);
  bool problem = false;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.starts_with("ok: ") || line.starts_with("problem: ")) << line;
    problem = problem || line.starts_with("problem: ");
  }
  // The exact number of checks doctor prints, whatever their outcome; a check added to or removed
  // from doctor changes this number too.
  EXPECT_EQ(count, 9) << run.out;
  // One problem among the nine lines is enough for status 1. The status is derived from the
  // output, so this holds on any machine, whichever checks happen to fail there.
  EXPECT_EQ(run.status, problem ? 1 : 0) << run.out;
}

bool userNamespaces() {
  // Tries what the nftables test needs: -r maps this user to root in a new user namespace and -n
  // gives it a network of its own. A system that forbids either makes unshare fail, and the status
  // is then not 0.
  return std::system("/usr/bin/unshare -rn /bin/true 2>/dev/null") == 0;
}

TEST(CliDoctor, PortFreeHeldByThisUsersServeAndHeldByAnotherProgram) {
  const std::string free = std::to_string(freePort());
  Finished run = doctor({"--port", free});
  expectWellFormed(run);
  EXPECT_EQ(lineWith(run.out, "TCP port"), "ok: TCP port " + free + " is free for the companion");

  RawServer other;  // this test program listening
  const std::string held = std::to_string(other.port());
  run = doctor({"--port", held});
  expectWellFormed(run);
  // expectWellFormed accepts 0 or 1 as long as it agrees with the lines; here the held port alone
  // must make it 1.
  EXPECT_EQ(run.status, 1);
  // The listener lives in this very process, so the holder's expected name is the file name of
  // this test's executable and its process ID is getpid().
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(lineWith(run.out, "TCP port"), "problem: TCP port " + held + " is held by " + self +
                                               " (process " + std::to_string(::getpid()) +
                                               "); stop that program, then start the companion");

  TempDir dir;
  // 43 characters and one "=" make 44, the length of 32 bytes in base64.
  const std::string key = dir.write("key", std::string(43, 'A') + "=\n");
  const Serving serve = startServe({"--key-file", key});
  const std::string port = std::to_string(serve.port);
  // Stops the test here if serve did not start, before program is dereferenced below.
  ASSERT_TRUE(serve.program);
  run = doctor({"--port", port});
  // A pattern because the process ID is not compared; regex_match must cover the whole line, so
  // nothing may follow the closing parenthesis.
  EXPECT_TRUE(
      std::regex_match(lineWith(run.out, "TCP port"),
                       std::regex("ok: TCP port " + port +
                                  " is held by this user's companion, quillmote serve \\(process \\d+\\)")))
      << run.out;
  serve.program->signal(SIGTERM);
  EXPECT_EQ(serve.program->wait(), 0);
}

TEST(CliDoctor, PortHeldByAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The socket belongs to root, as the test got past the check above; that is where "user ID 0" in
  // the expected line comes from.
  RawServer mine;
  const std::string port = std::to_string(mine.port());
  // Run as nobody, the doctor may not look into root's processes.
  const test::CommandResult asNobody = test::runCommand(
      "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DBUS_SESSION_BUS_ADDRESS " +
      quillmoteBinary() + " doctor --port " + port);
  EXPECT_EQ(lineWith(asNobody.output, "TCP port"),
            "problem: TCP port " + port +
                " is held by a program of another user (user ID 0), which this user may not look at; find it "
                "with `sudo ss -ltnp 'sport = :" +
                port + "'` and have it stopped");
  EXPECT_EQ(asNobody.status, 1);
}

TEST(CliDoctor, AnNftablesInputChainThatDropsThePortIsAProblem) {
  const std::filesystem::path nft = std::filesystem::exists("/usr/sbin/nft") ? "/usr/sbin/nft" : "/sbin/nft";
  if (!std::filesystem::exists(nft)) GTEST_SKIP() << "no nft (package nftables)";
  if (!userNamespaces()) GTEST_SKIP() << "no user and network namespace here (a chroot?)";
  // The single quotes keep the braces and semicolons from the inner shell. The chain's policy is
  // accept, so only a rule added to it can drop the port.
  const std::string table =
      nft.string() + " add table inet quillmote_test && " + nft.string() +
      " add chain inet quillmote_test input '{ type filter hook input priority 0; policy accept; }'";
  const std::string run = quillmoteBinary() + " doctor --port 58942";
  // The script is put between double quotes, so it must hold none itself, nor a $ or backtick for
  // the outer shell to expand. Each call gets a fresh namespace that ends with its shell, so the
  // second run does not see the first one's drop rule.
  const auto inNamespace = [](const std::string& script) {
    return test::runCommand("/usr/bin/unshare -rn /bin/sh -c \"" + script + "\"");
  };
  const auto withDrop = inNamespace(table + " && " + nft.string() +
                                    " add rule inet quillmote_test input tcp dport 58942 drop && " + run);
  EXPECT_EQ(
      lineWith(withDrop.output, "nftables"),
      "problem: the nftables chain inet quillmote_test input drops TCP 58942; let it in, e.g. `sudo nft "
      "insert rule inet quillmote_test input tcp dport 58942 accept` (or with the firewall tool that made "
      "the chain)");
  EXPECT_EQ(withDrop.status, 1);
  // The counterpart: the same chain still drops something, but port 22, so doctor has to compare
  // the port and not just find a drop rule.
  const auto withoutDrop = inNamespace(table + " && " + nft.string() +
                                       " add rule inet quillmote_test input tcp dport 22 drop && " + run);
  EXPECT_EQ(lineWith(withoutDrop.output, "nftables"), "ok: no nftables input chain drops TCP 58942");
}

TEST(CliDoctor, TheMdnsResponderAndItsAddressesOrNone) {
  TempDir answering;
  // Declared after its directory, so the bus is stopped before the TempDir is destroyed.
  FakeSystemBus avahi(answering, FakeSystemBus::Avahi::answers);
  Finished run = doctor({}, {{"DBUS_SYSTEM_BUS_ADDRESS", avahi.address()}});
  EXPECT_EQ(lineWith(run.out, "mDNS"),
            "ok: an mDNS responder answers for quillmote-fake-avahi.local with 192.0.2.7, 2001:db8::7");
  // A directory of its own: in the first one the socket file of the other bus would already be
  // there, and the wait for the new bus would end too early.
  TempDir silent;
  FakeSystemBus none(silent, FakeSystemBus::Avahi::absent);
  run = doctor({}, {{"DBUS_SYSTEM_BUS_ADDRESS", none.address()}});
  EXPECT_TRUE(lineWith(run.out, "mDNS").starts_with("problem: no mDNS responder answers for ")) << run.out;
  EXPECT_EQ(run.status, 1);
}

TEST(CliDoctor, TheDisplayAndTheAccessibilitySwitch) {
  // With --print-reply dbus-send waits for the answer, so the switch is set before doctor looks,
  // and a refused call shows as a failure.
  const auto setSwitch = [](bool on) {
    return std::system(
               (std::string("/usr/bin/dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                            "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                            "string:IsEnabled variant:boolean:") +
                (on ? "true" : "false") + " >/dev/null")
                   .c_str()) == 0;
  };
  ASSERT_TRUE(setSwitch(true));
  // Needs DISPLAY to be set in the session, as a std::string cannot be made from a null pointer.
  const std::string display = std::getenv("DISPLAY");
  Finished run = doctor({});
  EXPECT_EQ(lineWith(run.out, "display"),
            "ok: the display " + display + " answers and the session's accessibility switch is on");
  ASSERT_TRUE(setSwitch(false));
  run = doctor({});
  EXPECT_TRUE(lineWith(run.out, "display")
                  .starts_with("problem: the display " + display +
                               " does not answer or the session's accessibility switch "
                               "is off"))
      << run.out;
  // The empty value makes doctor() unset DISPLAY for this run and put it back afterwards.
  run = doctor({}, {{"DISPLAY", ""}});
  EXPECT_TRUE(lineWith(run.out, "DISPLAY").starts_with("problem: DISPLAY is not set")) << run.out;
}

// Whether a process named resolve of this user runs (another test's stand-in on a shared machine, say).
bool someResolveRuns() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes have no comm file; the open fails, name stays empty
    // and the entry is passed over.
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "resolve" &&
        std::filesystem::status(entry.path()).permissions() != std::filesystem::perms::none) {
      struct stat info {};
      // The owner of the /proc entry tells whose process it is. One that ended in the meantime
      // fails the stat and does not count.
      if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == ::getuid()) return true;
    }
  }
  return false;
}

TEST(CliDoctor, ResolveAndItsScripting) {
  TempDir dir;
  // At 25 frames a second the start, 90000, is 3600 s or 01:00:00:00, and the end, 99000, is
  // 01:06:00:00; the timecode 01:00:10:00 is frame 90250, inside the timeline.
  const std::string state = dir.write(
      "resolve.json",
      R"({"page": "edit", "project": {"name": "Documentary", "timeline": {"name": "Assembly", )"
      R"("frameRate": "25", "start": 90000, "end": 99000, "timecode": "01:00:10:00", "clip": "I"}}})");
  const std::string api =
      std::string(std::getenv("QUILLMOTE_SOURCE_DIR")) + "/tests/fixtures/fake_resolve_scripting";
  Finished run = doctor({}, {{"RESOLVE_SCRIPT_API", api}, {"QUILLMOTE_FAKE_RESOLVE_STATE", state}});
  EXPECT_EQ(lineWith(run.out, "scripting"), "ok: Resolve's external scripting answers (project Documentary)");
  run = doctor({}, {{"RESOLVE_SCRIPT_API", dir.path() + "/nothing-here"}});
  EXPECT_TRUE(lineWith(run.out, "scripting").starts_with("problem: ")) << run.out;

  // Asked only while no other test's stand-in runs, before the doctor looked and after.
  if (!someResolveRuns()) {
    run = doctor({});
    if (!someResolveRuns()) {
      EXPECT_EQ(
          lineWith(run.out, "DaVinci Resolve"),
          "problem: DaVinci Resolve is not running as this user; open it (another user's Resolve does not "
          "count)");
    }
  }
  // A stand-in: a process of this user whose executable is named resolve.
  const std::string standIn = dir.path() + "/resolve";
  // A copy rather than a link, so that the running executable's own path ends in resolve; through
  // a symlink it would be that of sleep.
  std::filesystem::copy_file("/bin/sleep", standIn);
  std::string seconds = "60";
  char* argv[] = {const_cast<char*>(standIn.c_str()), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, standIn.c_str(), nullptr, nullptr, argv, environ), 0);
  run = doctor({});
  EXPECT_TRUE(
      lineWith(run.out, "DaVinci Resolve").starts_with("ok: DaVinci Resolve runs as this user (process "))
      << run.out;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(CliDoctor, TheKeyringWithoutAKeyWithTheOldOneWithATabletsAndLocked) {
  // The four states build on each other in this order: empty, the old key, a tablet's key beside
  // it, then locked.
  test::clearPairingItems();
  test::clearTabletItems();
  Finished run = doctor({});
  EXPECT_EQ(
      lineWith(run.out, "keyring"),
      "problem: the login keyring holds no tablet key yet; start the companion once (Start Companion, or "
      "`quillmote serve`), which makes one, or add a tablet with `quillmote pair --add NAME`");
  test::storeWithSecretTool(Bytes(32, 0x42));
  run = doctor({});
  EXPECT_EQ(
      lineWith(run.out, "keyring"),
      "ok: the login keyring is unlocked and holds the pairing key of an earlier version, which becomes "
      "the tablet \"Tablet 1\" at the companion's next start (a tablet paired with it keeps working)");
  // Doctor only reports: the old key must still be stored as it was after the run.
  EXPECT_EQ(test::pairingItemCount(), 1) << "doctor moved it";
  ASSERT_TRUE(test::storeTabletLikeItem("tablet 0123456789abcdef0123456789abcdef paired 2027-01-04T05:10:23Z",
                                        "Quillmote: Studio iPad", std::string(32, 'k')));
  // The old key is still in the keyring, yet the line counts only the tablet's key.
  run = doctor({});
  EXPECT_EQ(lineWith(run.out, "keyring"), "ok: the login keyring is unlocked and holds the keys of 1 tablet");
  test::lockLoginKeyring();
  // Without this the locked case below could run against an open keyring.
  ASSERT_TRUE(test::loginKeyringLocked());
  run = doctor({});
  EXPECT_EQ(
      lineWith(run.out, "keyring"),
      "problem: the login keyring is locked; unlock it (by logging in to the desktop, or with Seahorse), or "
      "give serve the key with --key-file FILE");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(test::loginKeyringLocked()) << "doctor unlocked it, or asked";
  // Opens the keyring again for whatever runs later in this session.
  EXPECT_TRUE(test::unlockLoginKeyring());
}

}  // namespace
}  // namespace quillmote::testing
