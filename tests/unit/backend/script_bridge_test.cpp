// Running the script resource: finding it, the request line, reading its answer, keeping the script between
// requests, and the time limit that ends it even when it fights back.
#include "backend/script_bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/script_process.hpp"
#include "backend_harness.hpp"
#include "child_processes.hpp"

namespace quillmote {
namespace {

using testing::fixtureScript;
using testing::goneWithin;
using testing::Harness;
using testing::running;
using Clock = std::chrono::steady_clock;

const std::string silent = "Resolve scripting did not respond. Verify Python and External scripting → Local.";

// A bridge to one fixture script; the script it keeps is ended when the test's bridge goes.
class Bridge {
 public:
  explicit Bridge(const char* fixture) : bridge_(ScriptLocation{.script = fixtureScript(fixture)}) {}
  explicit Bridge(ScriptLocation location) : bridge_(std::move(location)) {}

  DeckReply run(std::string_view action = "status", std::optional<std::int64_t> value = {}) {
    ScriptAnswer answer = bridge_.run(action, value);
    fromScript_ = answer.fromScript;
    noScripting_ = answer.noScripting;
    return std::move(answer.reply);
  }
  // Whether the last reply was the script's own rather than the bridge's.
  [[nodiscard]] bool fromScript() const { return fromScript_; }
  // Whether the script said with the last reply that it found no scripting connection.
  [[nodiscard]] bool noScripting() const { return noScripting_; }
  // The process id a fixture's reply names.
  pid_t pidRun() { return static_cast<pid_t>(std::stol(run().message)); }
  ScriptBridge& bridge() { return bridge_; }

 private:
  ScriptBridge bridge_;
  bool fromScript_ = false;
  bool noScripting_ = false;
};

DeckReply run(const char* fixture, std::string_view action = "status",
              std::optional<std::int64_t> value = {}) {
  return Bridge(fixture).run(action, value);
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

TEST(ReplyFromLine, DecodesOnlyAWholeReply) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"", std::nullopt},
      {"progress", std::nullopt},
      {"{\"ok\":true,\"message\":\"a\"}", "a"},
      {"{\"ok\":true,\"message\":\"cr\"}\r", "cr"},
      {"{\"ok\":true,\"message\":\"cut off", std::nullopt},
      {"{\"ok\":1,\"message\":\"b\"}", std::nullopt},
      {"{\"ok\":true,", std::nullopt},
      {"[{\"ok\":true,\"message\":\"in an array\"}]", std::nullopt},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const std::optional<DeckReply> reply = replyFromLine(line);
    ASSERT_EQ(reply.has_value(), message.has_value());
    if (reply) {
      EXPECT_EQ(reply->message, *message);
    }
  }
}

// Only the top-level field with its one value counts; the same text inside another text or object does not.
TEST(SaysNoScripting, OnlyTheTopLevelFieldSaysSo) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"ok": false, "message": "m", "quillmote.scripting": "none"})", true},
      {R"({"quillmote.scripting":"none","ok":false,"message":"m"})", true},
      {R"({"ok": false, "message": "m"})", false},
      {R"({"ok": true, "message": "", "page": "cut"})", false},
      {R"({"ok": false, "message": "m", "quillmote.scripting": "ok"})", false},
      {R"({"ok": false, "message": "m", "quillmote.scripting": true})", false},
      {R"({"ok": false, "message": "\"quillmote.scripting\": \"none\""})", false},
      {R"({"ok": false, "message": "m", "extra": {"quillmote.scripting": "none"}})", false},
      {R"({"ok": false, "message": "m", "quillmote.scripting": "none")", false},  // cut off
      {R"(["quillmote.scripting", "none"])", false},
  };
  for (const auto& [line, says] : cases) {
    EXPECT_EQ(saysNoScripting(line), says) << line;
  }
}

// The script's word to the companion is taken out: the reply that goes to the tablet is the one the script
// would have written without it, byte for byte, wherever in the line the field stood.
TEST(RunScript, NoScriptingIsTheCompanionsAloneAndLeftOutOfTheReply) {
  const DeckReply expected{.ok = false,
                           .message =
                               "Open DaVinci Resolve Studio and set Preferences → System → General → "
                               "External scripting to Local."};
  Bridge bridge("no_scripting.py");
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    const DeckReply reply = bridge.run("jog", 3);
    EXPECT_TRUE(bridge.fromScript());
    EXPECT_TRUE(bridge.noScripting());
    EXPECT_EQ(toJson(reply), toJson(expected));
  }
  Bridge working("full_reply.py");
  (void)working.run("jog", 3);
  EXPECT_TRUE(working.fromScript());
  EXPECT_FALSE(working.noScripting());
}

// Whatever the action holds, it is one request of one line: a line feed in it cannot start another request.
TEST(ScriptRequestLine, IsOneLineCarryingTheActionWholeAndTheValueText) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"jog", -1000}, {"status", std::nullopt}, {"two\nlines", 3}, {"quote\" and \\", 1}, {"\xff\xfe", 0},
  };
  for (const auto& [action, value] : cases) {
    SCOPED_TRACE(action);
    const std::string line = scriptRequestLine(action, value);
    ASSERT_TRUE(line.ends_with('\n'));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto parsed = nlohmann::json::parse(line);
    ASSERT_EQ(parsed.size(), 2u);
    if (action != "\xff\xfe") {
      EXPECT_EQ(parsed[0], action);
    } else {
      EXPECT_EQ(parsed[0], "\uFFFD\uFFFD");  // not UTF-8: replaced, the request still goes
    }
    EXPECT_EQ(parsed[1], scriptValueArgument(value));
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

// The answer is the first line after the request that decodes; whatever else the script wrote for that
// request is dropped, so the next request gets its own answer again.
TEST(RunScript, AnswerIsTheFirstReplyAfterTheRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"progress_then_reply.py", "after progress"},
      {"reply_then_junk.py", "before junk"},
      {"two_replies.py", "first"},
      {"flood.py", "after flood"},
  };
  for (const auto& [fixture, message] : cases) {
    SCOPED_TRACE(fixture);
    Bridge bridge(fixture);
    for (int request = 0; request < 3; ++request) {
      const DeckReply reply = bridge.run();
      EXPECT_EQ(reply.message, message) << "request " << request;
      EXPECT_TRUE(bridge.fromScript());
    }
  }
}

TEST(RunScript, OneScriptServesRequestAfterRequest) {
  Bridge bridge("served.py");
  const DeckReply first = bridge.run();
  ASSERT_TRUE(first.ok) << first.message;
  const std::string pid = first.message.substr(0, first.message.find(' '));
  for (int count = 2; count <= 4; ++count) EXPECT_EQ(bridge.run().message, pid + " " + std::to_string(count));
}

TEST(RunScript, ActionTravelsWholeWithNoShell) {
  Bridge bridge("echo_args.py");
  for (const char* action :
       {"status; touch /tmp/quillmote-never", "$(id)", "two words", "-c", "two\nlines", "[\"jog\", \"9\"]"}) {
    EXPECT_EQ(bridge.run(action, 3).message, std::string(action) + " 3");
  }
}

// The backend, not the bridge, puts the trust in keyboard (on its desktop thread): the bridge hands the
// script's reply on as written.
TEST(RunScript, ScriptsReplyIsHandedOnAsWritten) {
  Bridge bridge("full_reply.py");
  const DeckReply reply = bridge.run();
  EXPECT_TRUE(bridge.fromScript());
  EXPECT_EQ(reply.keyboard, false);
  EXPECT_EQ(reply.project, "Documentary");
}

TEST(RunScript, MissingResourceStartsNoProcess) {
  const std::filesystem::path mark =
      std::filesystem::path(::testing::TempDir()) / ("quillmote-missing-" + std::to_string(::getpid()));
  ::setenv("QUILLMOTE_TEST_MARKER", mark.c_str(), 1);
  Bridge bridge({.script = "/nonexistent/quillmote/resolve.py", .python = fixtureScript("mark_launch.sh")});
  const DeckReply reply = bridge.run();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "Resolve support files are missing.");
  EXPECT_EQ(reply.keyboard, std::nullopt);
  EXPECT_FALSE(bridge.fromScript());
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(RunScript, InterpreterThatCannotStartIsReported) {
  for (const char* python : {"/nonexistent/python3", "/etc/hostname", "/tmp"}) {
    Bridge bridge({.script = fixtureScript("echo_args.py"), .python = python});
    const DeckReply reply = bridge.run("jog", 1);
    EXPECT_FALSE(reply.ok) << python;
    EXPECT_EQ(reply.message, "Could not launch Python 3 for Resolve scripting.") << python;
    EXPECT_EQ(reply.keyboard, std::nullopt);
  }
}

// A request that gets no reply in time ends its script, with everything the script started, even a script
// that ignores SIGTERM; the next request is answered by a new one.
TEST(RunScript, RequestWithNoReplyInTimeEndsTheScriptAndTheNextGetsANewOne) {
  {
    const auto begin = Clock::now();
    EXPECT_EQ(run("silent_sleep.py").message, silent);
    const auto elapsed = Clock::now() - begin;
    EXPECT_GT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::seconds(6));
  }
  Bridge bridge("ignores_term.py");
  const pid_t first = bridge.pidRun();
  const auto begin = Clock::now();
  const DeckReply hung = bridge.run();  // ignores SIGTERM and sleeps
  const auto elapsed = Clock::now() - begin;
  EXPECT_FALSE(hung.ok);
  EXPECT_EQ(hung.message, silent);
  EXPECT_GT(elapsed, std::chrono::milliseconds(2500));
  EXPECT_LT(elapsed, std::chrono::seconds(6));
  EXPECT_FALSE(running(first));
  EXPECT_TRUE(testing::reaped(first)) << "the script that hung was not reaped before the reply";
  const pid_t second = bridge.pidRun();
  EXPECT_NE(second, first);
}

// A script that ended between two requests is reaped with its whole group, and the later request goes to a
// new script: it never reached the old one.
TEST(RunScript, ScriptThatEndedBetweenRequestsIsReplacedAndReaped) {
  for (const char* fixture : {"exits_after_reply.py", "child_holds_stdout.py"}) {
    SCOPED_TRACE(fixture);
    Bridge bridge(fixture);
    const pid_t first = bridge.pidRun();  // the script itself, or a child it left behind holding the pipe
    // Give the script time to end after its reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const DeckReply next = bridge.run();
    ASSERT_TRUE(next.ok) << next.message;
    EXPECT_NE(std::stol(next.message), first);
    EXPECT_TRUE(goneWithin(first)) << "process " << first << " outlived its script";
    const pid_t second = static_cast<pid_t>(std::stol(next.message));
    bridge.bridge().end();
    EXPECT_TRUE(goneWithin(second));
  }
}

// A script that ends with no reply (a traceback, say) is answered at once, not at the limit.
TEST(RunScript, ScriptThatEndsWithoutAReplyIsAnsweredAtOnce) {
  Bridge bridge("junk_only.py");
  for (int request = 0; request < 2; ++request) {
    const auto begin = Clock::now();
    EXPECT_EQ(bridge.run().message, silent);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  }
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

TEST(ScriptProcess, LinesSkipEmptyAndOverlongOnesAndEndWithAnUnfinishedOne) {
  const std::unique_ptr<ScriptProcess> process = ScriptProcess::start(
      {"/bin/sh", "-c", "read x; printf 'a\\n\\n\\nb\\r\\n%0100d\\nc\\n%0100dd\\nlast' 0 0"}, 64);
  ASSERT_TRUE(process);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE(process->send("go\n", deadline));
  std::vector<std::string> lines;
  std::string line;
  while (process->nextLine(deadline, line) == ScriptProcess::Read::line) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "c", "last"}));
  EXPECT_TRUE(process->ended());
}

// The limit ends the script with SIGTERM first: a companion thread that ignores it must not hand that on.
TEST(ScriptProcess, StartsWithDefaultSignalsEvenWhenTheCallerIgnoresThem) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGTERM, &ignore, &previous);
  const std::unique_ptr<ScriptProcess> process =
      ScriptProcess::start({"/bin/sh", "-c", "read x; grep '^SigIgn' /proc/self/status"}, 4096);
  sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(process);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE(process->send("go\n", deadline));
  std::string out;
  ASSERT_EQ(process->nextLine(deadline, out), ScriptProcess::Read::line);
  const unsigned long ignored = std::stoul(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGTERM - 1)), 0ul) << out;
}

// A request to a script that closed its input fails without SIGPIPE, which would end the companion, and
// leaves no SIGPIPE pending behind.
TEST(ScriptProcess, WriteToAScriptThatStoppedReadingFailsQuietly) {
  const std::unique_ptr<ScriptProcess> process =
      ScriptProcess::start({"/bin/sh", "-c", "exec 0<&-; echo closed; exec sleep 10"}, 4096);
  ASSERT_TRUE(process);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string line;
  ASSERT_EQ(process->nextLine(deadline, line), ScriptProcess::Read::line);
  EXPECT_FALSE(process->send("status\n", deadline));
  EXPECT_FALSE(process->ended());  // stopped reading, still there
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  const pid_t pid = process->pid();
  process->end();
  EXPECT_TRUE(goneWithin(pid));
}

}  // namespace
}  // namespace quillmote
