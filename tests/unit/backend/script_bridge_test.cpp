// Running the script resource: finding it, its arguments, reading its answer, and the time limit that bounds
// the whole run even against scripts that fight it.
#include "backend/script_bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

#include "backend/script_process.hpp"
#include "backend_harness.hpp"
#include "fakes/fake_accessibility_trust.hpp"

namespace quillmote {
namespace {

using testing::fixtureScript;
using testing::Harness;
using Clock = std::chrono::steady_clock;

const std::string silent = "Resolve scripting did not respond. Verify Python and External scripting → Local.";

DeckReply run(const char* fixture, std::string_view action = "status",
              std::optional<std::int64_t> value = {}) {
  FakeAccessibilityTrust trust(true);
  return runScript(ScriptLocation{.script = fixtureScript(fixture)}, trust, action, value);
}

// Gone, or a zombie left to whoever adopted it: either way no longer running.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A signalled process takes a moment to die; allow it a generous one.
bool stillRunning(pid_t pid) {
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (running(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return running(pid);
}

TEST(ScriptValueArgument, AbsentIsZeroAndOthersAreClamped) {
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "0"},
      {0, "0"},
      {17, "17"},
      {-17, "-17"},
      {240, "240"},
      {241, "240"},
      {1000, "240"},
      {-1000, "-240"},
      {std::numeric_limits<std::int64_t>::max(), "240"},
      {std::numeric_limits<std::int64_t>::min(), "-240"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(scriptValueArgument(value), text);
}

TEST(LastReply, TakesTheLastLineThatDecodes) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"progress\n{\"ok\":true,\"message\":\"a\"}\n", "a"},
      {"{\"ok\":true,\"message\":\"a\"}\njunk\n", "a"},
      {"{\"ok\":true,\"message\":\"a\"}\n{\"ok\":true,\"message\":\"b\"}", "b"},
      {"{\"ok\":true,\"message\":\"a\"}\n\n\n", "a"},
      {"{\"ok\":true,\"message\":\"cr\"}\r\n", "cr"},
      {"{\"ok\":true,\"message\":\"a\"}\n{\"ok\":true,\"message\":\"cut off", "a"},
      {"{\"ok\":true,\"message\":\"a\"}\n{\"ok\":1,\"message\":\"b\"}\n", "a"},
      {"{\"ok\":true,\n\"message\":\"split over lines\"}\n", std::nullopt},
  };
  for (const auto& [output, message] : cases) {
    SCOPED_TRACE(output);
    const std::optional<DeckReply> reply = lastReply(output);
    ASSERT_EQ(reply.has_value(), message.has_value());
    if (reply) {
      EXPECT_EQ(reply->message, *message);
    }
  }
}

TEST(LocateScript, GivenPathElseBesideTheExecutableElseTheDataFolder) {
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("quillmote-locate-" + std::to_string(::getpid()));
  const auto exeDir = root / "bin";
  const auto dataDir = root / "share";
  std::filesystem::create_directories(exeDir);
  std::filesystem::create_directories(dataDir);
  const auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "print()\n"; };

  EXPECT_EQ(locateScript({}, exeDir, dataDir), std::nullopt);
  touch(dataDir / "resolve.py");
  EXPECT_EQ(locateScript({}, exeDir, dataDir), dataDir / "resolve.py");
  touch(exeDir / "resolve.py");
  EXPECT_EQ(locateScript({}, exeDir, dataDir), exeDir / "resolve.py");
  // A folder of that name is not the script.
  std::filesystem::remove(exeDir / "resolve.py");
  std::filesystem::create_directory(exeDir / "resolve.py");
  EXPECT_EQ(locateScript({}, exeDir, dataDir), dataDir / "resolve.py");
  // A given path is the only one tried.
  EXPECT_EQ(locateScript({.script = root / "other.py"}, exeDir, dataDir), std::nullopt);
  touch(root / "other.py");
  EXPECT_EQ(locateScript({.script = root / "other.py"}, exeDir, dataDir), root / "other.py");
  // An installed tree moved to another prefix: <prefix>/share/quillmote beside <prefix>/bin.
  const auto movedData = root / "share" / "quillmote";
  std::filesystem::create_directories(movedData);
  touch(movedData / "resolve.py");
  EXPECT_EQ(locateScript({}, exeDir, root / "elsewhere"), movedData / "resolve.py");
  std::filesystem::remove_all(root);
}

TEST(RunScript, AnswerIsTheLastDecodableLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"progress_then_reply.py", "after progress"},
      {"reply_then_junk.py", "before junk"},
      {"two_replies.py", "second"},
      {"flood.py", "after flood"},
  };
  for (const auto& [fixture, message] : cases) {
    SCOPED_TRACE(fixture);
    const DeckReply reply = run(fixture);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, message);
    EXPECT_EQ(reply.keyboard, true);
  }
}

TEST(RunScript, ActionTravelsAsOneArgumentWithNoShell) {
  for (const char* action : {"status; touch /tmp/quillmote-never", "$(id)", "two words", "-c"}) {
    EXPECT_EQ(run("echo_args.py", action, 3).message, std::string(action) + " 3");
  }
}

TEST(RunScript, ReplyKeyboardIsTheTrustNotTheScripts) {
  for (bool trusted : {true, false}) {
    FakeAccessibilityTrust trust(trusted);
    const DeckReply reply = runScript({.script = fixtureScript("full_reply.py")}, trust, "status", {});
    EXPECT_EQ(reply.keyboard, trusted);
    EXPECT_EQ(reply.project, "Documentary");
  }
}

TEST(RunScript, MissingResourceStartsNoProcess) {
  const std::filesystem::path mark =
      std::filesystem::path(::testing::TempDir()) / ("quillmote-missing-" + std::to_string(::getpid()));
  ::setenv("QUILLMOTE_TEST_MARKER", mark.c_str(), 1);
  FakeAccessibilityTrust trust(true);
  const ScriptLocation location{.script = "/nonexistent/quillmote/resolve.py",
                                .python = fixtureScript("mark_launch.sh")};
  const DeckReply reply = runScript(location, trust, "status", {});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "Resolve support files are missing.");
  EXPECT_EQ(reply.keyboard, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(trust.checks(), 0);
}

TEST(RunScript, InterpreterThatCannotStartIsReported) {
  FakeAccessibilityTrust trust(true);
  for (const char* python : {"/nonexistent/python3", "/etc/hostname", "/tmp"}) {
    const DeckReply reply =
        runScript({.script = fixtureScript("echo_args.py"), .python = python}, trust, "jog", 1);
    EXPECT_FALSE(reply.ok) << python;
    EXPECT_EQ(reply.message, "Could not launch Python 3 for Resolve scripting.") << python;
    EXPECT_EQ(reply.keyboard, std::nullopt);
  }
}

// Each of these is ended by the time limit, not by itself; what it printed before still counts.
TEST(RunScript, TimeLimitEndsTheWholeRun) {
  struct Case {
    const char* fixture;
    bool replies;  // printed a reply (naming a process id) before the limit
  };
  for (const Case& c :
       {Case{"silent_sleep.py", false}, Case{"ignores_term.py", true}, Case{"child_holds_stdout.py", true}}) {
    SCOPED_TRACE(c.fixture);
    const auto begin = Clock::now();
    const DeckReply reply = run(c.fixture);
    const auto elapsed = Clock::now() - begin;
    EXPECT_GT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::seconds(6));
    if (!c.replies) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.message, silent);
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.message;
    const pid_t pid = static_cast<pid_t>(std::stol(reply.message));
    EXPECT_FALSE(stillRunning(pid)) << "process " << pid << " outlived the limit";
  }
}

TEST(RunScript, ScriptIsReapedBeforeTheAnswer) {
  const DeckReply reply = run("ignores_term.py");
  ASSERT_TRUE(reply.ok);
  const pid_t pid = static_cast<pid_t>(std::stol(reply.message));
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Descriptors the companion holds without close-on-exec, as a library might open them; closed at the end.
class InheritableDescriptors {
 public:
  InheritableDescriptors() : fds_{::socket(AF_INET, SOCK_STREAM, 0), ::open("/dev/null", O_RDONLY)} {}
  ~InheritableDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;
  [[nodiscard]] bool open() const { return fds_[0] >= 0 && fds_[1] >= 0; }

 private:
  int fds_[2];
};

// Sockets the companion holds (the listener, other tablets' connections) must not live on in a script: their
// peers would see them closed only when the script ends.
TEST(RunScript, ScriptOfARequestHasOnlyTheStandardDescriptors) {
  const InheritableDescriptors held;
  ASSERT_TRUE(held.open());
  testing::Fakes fakes;
  fakes.script = ScriptLocation{.script = fixtureScript("list_fds.py")};
  Harness harness(fakes);
  const DeckReply reply = harness.call({"status"});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.message, "0 1 2");
}

TEST(RunCapturing, KeepsOnlyTheNewestWholeLinesWithinTheBudget) {
  const std::optional<std::string> out =
      runCapturing({"/bin/sh", "-c", "i=0; while [ $i -lt 500 ]; do echo line-$i; i=$((i+1)); done"},
                   std::chrono::seconds(10), 64);
  ASSERT_TRUE(out);
  EXPECT_LE(out->size(), 64u);
  EXPECT_TRUE(out->ends_with("line-499\n")) << *out;
  EXPECT_TRUE(out->starts_with("line-")) << *out;
}

TEST(RunCapturing, ChildStartsWithDefaultSignalsEvenWhenTheCallerIgnoresThem) {
  // A companion thread that ignores SIGTERM must not hand that on: the limit relies on SIGTERM first.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGTERM, &ignore, &previous);
  const std::optional<std::string> out =
      runCapturing({"/bin/sh", "-c", "grep '^SigIgn' /proc/self/status"}, std::chrono::seconds(10), 4096);
  sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(out);
  const std::string mask = out->substr(out->find(':') + 1);
  const unsigned long ignored = std::stoul(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGTERM - 1)), 0ul) << *out;
}

}  // namespace
}  // namespace quillmote
