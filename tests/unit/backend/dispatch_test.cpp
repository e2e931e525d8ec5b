// Every reply a request can get from the backend, and which outside services each path may touch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend_harness.hpp"

namespace quillmote {
namespace {

using testing::Fakes;
using testing::fixtureScript;
using testing::Harness;

// Given to the fakes as Resolve's process id. The ripple test expects this same number back from
// the accessibility tree, which shows which process the menu look-up was aimed at.
constexpr pid_t resolvePid = 4242;
// Expected word for word on both the key path and the menu path. The comparison is exact, down to
// the curly apostrophe.
const std::string allowAccess =
    "Turn on assistive technologies in the desktop’s accessibility settings, then try again.";
// Three different failures share this text: no Edit menu, no such item in it, and a press that
// fails. The reply alone does not tell them apart.
const std::string unavailableItem = "Ripple Overwrite is unavailable in the current Resolve workspace.";

// Two nested nodes carry the title "Edit": the outer one is the entry in the menu bar, the inner
// one the menu it opens. The item is therefore a grandchild of the bar's entry, not its direct
// child.
FakeAxNode editMenuWith(FakeAxNode item) {
  return FakeAxNode{.title = "Edit",
                    .children = {FakeAxNode{.title = "Edit", .children = {std::move(item)}}}};
}

FakeAxNode menuBarWith(std::vector<FakeAxNode> items) {
  return FakeAxNode{.title = {}, .children = std::move(items)};
}

// The Edit entry comes second, so a look-up that tried only the first entry of the bar would not
// find the item.
FakeAxNode workingMenuBar() {
  return menuBarWith(
      {FakeAxNode{.title = "DaVinci Resolve"}, editMenuWith(FakeAxNode{.title = "Ripple Overwrite"})});
}

// Has the signature of ReplyCase::arrange, so rows can name it directly as well as call it and
// then spoil one condition.
void runningInFront(Fakes& f) {
  f.apps.setRunning(resolvePid);
  f.apps.setActive(true);
}

// One row of the table. keyboard has three expected states: true, false, or nullopt for a reply
// that must not carry the field at all, which differs from carrying false.
struct ReplyCase {
  const char* name;
  DeckRequest request;
  std::function<void(Fakes&)> arrange;
  bool ok;
  std::string message;
  std::optional<bool> keyboard;
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

// Runs one request against a backend of its own. The reply is declared outside the inner block so
// that it can be checked once the harness is gone.
TEST_P(ReplyTable, GivesTheRowsReplyAndReleasesEveryElement) {
  const ReplyCase& c = GetParam();
  Fakes fakes;
  fakes.tree.setMenuBar(workingMenuBar());
  // The order matters: after the working menu bar is set, so that a row can replace it, and before
  // the harness is built, because the script location goes into the backend's constructor.
  c.arrange(fakes);
  DeckReply reply{.ok = false, .message = "<none>"};
  {
    // The block ends the harness, whose destructor joins its threads before the backend goes.
    // Elements are counted after that, so no request can still be holding one.
    Harness harness(fakes);
    reply = harness.call(c.request);
  }
  EXPECT_EQ(reply.ok, c.ok);
  EXPECT_EQ(reply.message, c.message);
  EXPECT_EQ(reply.keyboard, c.keyboard);
  EXPECT_EQ(fakes.tree.liveElements(), 0);
  if (c.request.action == "status") return;  // script rows are checked for their own fields below
  // Tests whether the fields are present, not what they contain. Key, menu and refused requests
  // must not fill in anything that describes the project.
  EXPECT_FALSE(reply.project || reply.timeline || reply.clip || reply.timecode || reply.page || reply.viewer);
}

// The rows copy allowAccess and unavailableItem while static objects are initialised, which
// happens from top to bottom, so both constants must stay defined above this table.
const ReplyCase replyCases[] = {
    {.name = "KeyNotTrusted",
     .request = {"play"},
     .arrange =
         [](Fakes& f) {
           // Everything but the trust is in order here, so the refusal can come from the trust
           // check alone.
           runningInFront(f);
           f.trust.setTrusted(false);
         },
     .ok = false,
     .message = allowAccess,
     .keyboard = false},
    {.name = "KeyResolveNotRunning",
     .request = {"play"},
     .arrange = [](Fakes&) {},
     .ok = false,
     .message = "Open DaVinci Resolve and bring it to the front on this computer.",
     .keyboard = true},
    {.name = "KeyResolveStaysBehind",
     .request = {"play"},
     .arrange =
         [](Fakes& f) {
           // Running but never in front. The expected reply is the same as when Resolve is not
           // running, since its text asks for both to be put right.
           f.apps.setRunning(resolvePid);
           f.apps.setActiveAfterChecks(std::nullopt);
         },
     .ok = false,
     .message = "Open DaVinci Resolve and bring it to the front on this computer.",
     .keyboard = true},
    {.name = "KeyCannotCreate",
     .request = {"play"},
     .arrange =
         [](Fakes& f) {
           runningInFront(f);
           // Trust is granted and Resolve is in front, yet this is the one key row whose reply
           // must leave keyboard unset.
           f.keys.setCannotCreate(true);
         },
     .ok = false,
     .message = "Could not create the keyboard command.",
     .keyboard = std::nullopt},
    {.name = "KeyPosted",
     .request = {"play"},
     .arrange = runningInFront,
     .ok = true,
     .message = "",
     .keyboard = true},
    {.name = "MenuNotTrusted",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           runningInFront(f);
           // Same cause and same message as in the key row without trust, but a menu reply leaves
           // keyboard unset where the key reply says false.
           f.trust.setTrusted(false);
         },
     .ok = false,
     .message = allowAccess,
     .keyboard = std::nullopt},
    {.name = "MenuResolveNotRunning",
     .request = {"ripple"},
     .arrange = [](Fakes&) {},
     .ok = false,
     .message = "Open DaVinci Resolve on this computer.",
     .keyboard = std::nullopt},
    {.name = "MenuNoApplicationElement",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           // From here on the menu rows only set Resolve running, not active: the menu path does
           // not need it in front.
           f.apps.setRunning(resolvePid);
           f.tree.setApplicationMissing(true);
         },
     .ok = false,
     .message = "Resolve’s Edit menu is unavailable.",
     .keyboard = std::nullopt},
    {.name = "MenuNoMenuBar",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           f.apps.setRunning(resolvePid);
           // A bar that cannot be read gets the reply about the Edit menu. A bar that is there but
           // has no Edit entry, as in the next row, gets the one about the item.
           f.tree.setMenuBar(std::nullopt);
         },
     .ok = false,
     .message = "Resolve’s Edit menu is unavailable.",
     .keyboard = std::nullopt},
    {.name = "MenuNoEditMenu",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           f.apps.setRunning(resolvePid);
           f.tree.setMenuBar(menuBarWith({FakeAxNode{.title = "File"}, FakeAxNode{.title = "Trim"}}));
         },
     .ok = false,
     .message = unavailableItem,
     .keyboard = std::nullopt},
    {.name = "MenuNoItem",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           f.apps.setRunning(resolvePid);
           // "Overwrite" is the tail of "Ripple Overwrite", so this row also fails if titles are
           // matched by part instead of whole.
           f.tree.setMenuBar(menuBarWith({editMenuWith(FakeAxNode{.title = "Overwrite"})}));
         },
     .ok = false,
     .message = unavailableItem,
     .keyboard = std::nullopt},
    {.name = "MenuPressFails",
     .request = {"ripple"},
     .arrange =
         [](Fakes& f) {
           f.apps.setRunning(resolvePid);
           f.tree.setMenuBar(
               menuBarWith({editMenuWith(FakeAxNode{.title = "Ripple Overwrite", .pressFails = true})}));
         },
     .ok = false,
     .message = unavailableItem,
     .keyboard = std::nullopt},
    {.name = "MenuPressed",
     .request = {"ripple"},
     .arrange = [](Fakes& f) { f.apps.setRunning(resolvePid); },
     .ok = true,
     .message = "",
     .keyboard = std::nullopt},
    {.name = "ScriptMissing",
     .request = {"status"},
     .arrange = [](Fakes& f) { f.script.script = "/nonexistent/quillmote/resolve.py"; },
     .ok = false,
     .message = "Resolve support files are missing.",
     .keyboard = std::nullopt},
    {.name = "PythonCannotLaunch",
     .request = {"status"},
     .arrange = [](Fakes& f) { f.script.python = "/nonexistent/quillmote/python3"; },
     .ok = false,
     .message = "Could not launch Python 3 for Resolve scripting.",
     .keyboard = std::nullopt},
    {.name = "ScriptSaysNothingUsable",
     .request = {"status"},
     .arrange = [](Fakes& f) { f.script.script = fixtureScript("junk_only.py"); },
     .ok = false,
     .message = "Resolve scripting did not respond. Verify Python and External scripting → Local.",
     .keyboard = std::nullopt},
    {.name = "ScriptReplyGetsCurrentTrust",
     .request = {"status"},
     .arrange = [](Fakes& f) { f.script.script = fixtureScript("full_reply.py"); },
     .ok = true,
     .message = "Playhead at 01:00:00:00.",
     .keyboard = true},
    {.name = "ScriptReplyWithoutTrust",
     .request = {"status"},
     .arrange =
         [](Fakes& f) {
           f.script.script = fixtureScript("full_reply.py");
           // Scripted requests do not depend on the trust: the reply is still ok with the same
           // message, and only keyboard turns false.
           f.trust.setTrusted(false);
         },
     .ok = true,
     .message = "Playhead at 01:00:00:00.",
     .keyboard = false},
    {.name = "Unrecognised",
     .request = {"dance"},
     .arrange = runningInFront,
     .ok = false,
     .message = "This command is unavailable.",
     .keyboard = std::nullopt},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Backend, ReplyTable, ::testing::ValuesIn(replyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, ScriptReplyKeepsEveryFieldButKeyboard) {
  Fakes fakes;
  fakes.script.script = fixtureScript("full_reply.py");
  Harness harness(fakes);
  const DeckReply reply = harness.call({"status"});
  EXPECT_EQ(reply.project, "Documentary");
  EXPECT_EQ(reply.timeline, "Assembly");
  EXPECT_EQ(reply.clip, "A001_C002");
  EXPECT_EQ(reply.timecode, "01:00:00:00");
  EXPECT_EQ(reply.page, "edit");
  EXPECT_EQ(reply.viewer, "A001_C002 at 01:00:00:00");
  // This value follows the trust fake, not the script: the row ScriptReplyWithoutTrust runs the
  // same script and expects false.
  EXPECT_EQ(reply.keyboard, true);
}

// Every call into the platform, whatever the path and whichever thread asked, is made on the backend's one
// desktop thread: the network threads never wait for the desktop, and the desktop's libraries are never
// called from two threads.
TEST(Dispatch, EveryPlatformCallRunsOnTheDesktopThread) {
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActiveAfterChecks(2);  // comes forward after a pause: the path resumes from a timer
  fakes.tree.setMenuBar(workingMenuBar());
  fakes.script.script = fixtureScript("full_reply.py");
  Harness harness(fakes);
  // Together these take each path: play and markIn post keys, ripple presses a menu item, status
  // runs the script and dance is refused.
  for (const char* action : {"play", "ripple", "status", "markIn", "dance"}) {
    SCOPED_TRACE(action);
    // The call stands to the left of the ||, so it is made for dance too; only its ok is not
    // required.
    EXPECT_TRUE(harness.call({action}).ok || std::string(action) == "dance");
  }
  // Comparing with a set of exactly one thread also demands that each fake was called at least
  // once, since an empty set would not be equal.
  const std::set<std::thread::id> desktop{harness.backend().desktopThread()};
  EXPECT_EQ(fakes.apps.callerThreads(), desktop);
  EXPECT_EQ(fakes.keys.callerThreads(), desktop);
  EXPECT_EQ(fakes.tree.callerThreads(), desktop);
  EXPECT_EQ(fakes.trust.callerThreads(), desktop);
}

// Names that are near a real one must be refused before any outside service is asked anything.
TEST(Dispatch, NearMissNamesAreRefusedWithoutTouchingAnything) {
  const char* marker = "quillmote-dispatch-marker";
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / marker;
  std::filesystem::create_directories(dir);
  const std::filesystem::path mark = dir / std::to_string(::getpid());
  ::setenv("QUILLMOTE_TEST_MARKER", mark.c_str(), 1);

  for (const char* action : {"Play", "PLAY", "play ", " play", "", "Ripple", "ripple ", "Status", "JOG",
                             "jog\n", "markin", "dance"}) {
    SCOPED_TRACE(std::string("action \"") + action + "\"");
    // Fresh fakes for each name, so the zero counts below speak for that name alone. Everything is
    // ready to succeed, so only the name can cause the refusal.
    Fakes fakes;
    runningInFront(fakes);
    fakes.tree.setMenuBar(workingMenuBar());
    fakes.script.python = fixtureScript("mark_launch.sh");
    Harness harness(fakes);
    const DeckReply reply = harness.call({action, 5});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "This command is unavailable.");
    EXPECT_FALSE(reply.keyboard);
    EXPECT_EQ(fakes.apps.touches(), 0);
    EXPECT_EQ(fakes.trust.checks(), 0);
    EXPECT_EQ(fakes.tree.calls(), 0);
    EXPECT_EQ(fakes.keys.calls(), 0);
    EXPECT_FALSE(std::filesystem::exists(mark));
  }

  // The same set-up does start the stand-in interpreter for a real scripted action.
  Fakes fakes;
  fakes.script.python = fixtureScript("mark_launch.sh");
  Harness harness(fakes);
  EXPECT_EQ(harness.call({"status"}).message, "launched");
  // Gives the loop above its meaning: if the marker could never appear, its absence there would
  // prove nothing.
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove_all(dir);
}

// A caller that, once answered, keeps its thread busy for a while (as sealing and sending a reply does).
asio::awaitable<void> busyCaller(ResolveBackend* backend, std::promise<void>* answered,
                                 std::atomic<bool>* done) {
  DeckRequest request{"dance"};  // a named request: see the note on handle()
  (void)co_await backend->handle(std::move(request));
  // Signalled before the sleep, so the test sends its second request while this coroutine is still
  // occupying one of the harness's two threads.
  answered->set_value();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  *done = true;
}

// The harness has two threads: one sleeps in busyCaller, the other is free to serve the second
// request. That request must be answered within the 2 s of sleep, or done would already be true.
TEST(Dispatch, CallerIsNotHeldUpByAnEarlierCallersOwnWork) {
  Fakes fakes;
  Harness harness(fakes);
  std::promise<void> answered;
  std::atomic<bool> done{false};
  auto caller =
      asio::co_spawn(harness.io(), busyCaller(&harness.backend(), &answered, &done), asio::use_future);
  ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Were the first caller still holding the backend, this request would wait for its busy spell to end.
  EXPECT_EQ(harness.call({"dance"}).message, "This command is unavailable.");
  EXPECT_FALSE(done);
  // Waits for the coroutine to finish, because it still writes to done, a local that is destroyed
  // before the harness joins its threads.
  caller.get();
}

// Notices when two key posts are under way at once.
class OverlapCheckingKeyPoster final : public KeyPoster {
 public:
  [[nodiscard]] KeyPostOutcome post(const ResolveApp&, KeyChord, Deadline) override {
    // exchange returns the previous value. If one post has set inside_ and a second arrives before
    // it is cleared, the second reads true and records the overlap.
    if (inside_.exchange(true)) overlapped_ = true;
    // Stretches each post so that two running at once would really meet; an instant post could
    // hide an overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inside_ = false;
    ++posts_;
    return KeyPostOutcome::posted;
  }
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  std::atomic<int> posts_{0};
};

// However many callers at once, on however many threads, the backend's work on Resolve runs one request at a
// time; callers that wait for Resolve to come to the front let the others in meanwhile.
TEST(Dispatch, WorkOnResolveRunsOneRequestAtATimeAcrossCallerThreads) {
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActiveAfterChecks(3);  // every request pauses a few times before Resolve is in front
  OverlapCheckingKeyPoster keys;
  // Built directly because Harness only takes the key poster in Fakes. The pause is 1 ms, so that
  // 64 requests that each pause several times still finish quickly.
  ResolveBackend backend({fakes.apps, keys, fakes.tree, fakes.trust}, fakes.script,
                         std::chrono::milliseconds(1));
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  std::vector<std::future<DeckReply>> replies;
  for (int i = 0; i < 64; ++i) {
    DeckRequest request{.action = i % 2 == 0 ? "play" : "markIn"};
    replies.push_back(asio::co_spawn(io, backend.handle(std::move(request)), asio::use_future));
  }
  for (auto& reply : replies) EXPECT_TRUE(Harness::await(std::move(reply)).ok);
  // Only after all replies are in may run() return. The threads are joined before the counters are
  // read and before the backend is destroyed.
  guard.reset();
  for (auto& t : threads) t.join();
  // Both play and markIn end in one key post each, so 64 requests must give exactly 64 posts, none
  // lost or repeated.
  EXPECT_EQ(keys.posts_, 64);
  EXPECT_FALSE(keys.overlapped_);
}

// Holds the actor inside its key post until released.
class HeldKeyPoster final : public KeyPoster {
 public:
  // Good for one post per object: a second would throw, because a promise can be set only once.
  [[nodiscard]] KeyPostOutcome post(const ResolveApp&, KeyChord, Deadline) override {
    entered.set_value();
    release.get_future().wait();
    return KeyPostOutcome::posted;
  }
  std::promise<void> entered;
  std::promise<void> release;
};

asio::awaitable<bool> answeredAtHome(ResolveBackend* backend, asio::io_context* home) {
  DeckRequest request{"dance"};  // a named request: see the note on handle()
  (void)co_await backend->handle(std::move(request));
  // Evaluated after handle() has come back, so it tells whether the coroutine resumed on a thread
  // that is running its own io_context.
  co_return home->get_executor().running_in_this_thread();
}

// The request that lets the actor go runs the waiting ones on its own thread; each must still be answered on
// its caller's executor, which owns its socket.
TEST(Dispatch, RequestsRunByAnotherCallersThreadComeBackOnTheirOwnExecutor) {
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  HeldKeyPoster keys;
  ResolveBackend backend({fakes.apps, keys, fakes.tree, fakes.trust}, fakes.script, fakes.pause);
  asio::io_context holderContext;
  asio::io_context waiterContext;
  DeckRequest play{"play"};
  auto holding = asio::co_spawn(holderContext, backend.handle(std::move(play)), asio::use_future);
  std::thread holderThread([&] { holderContext.run(); });
  // Returns once the play request is inside its key post, so the three requests started next find
  // the actor taken.
  keys.entered.get_future().wait();
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(
        asio::co_spawn(waiterContext, answeredAtHome(&backend, &waiterContext), asio::use_future));
  }
  // Keeps run() from returning while the waiters are parked with nothing ready to run in their
  // context.
  auto work = asio::make_work_guard(waiterContext);
  std::thread waiterThread([&] { waiterContext.run(); });
  // Time for the waiters to queue behind the held actor (they spin for microseconds, then park).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  keys.release.set_value();
  EXPECT_TRUE(Harness::await(std::move(holding)).ok);
  for (auto& home : waiting) {
    ASSERT_EQ(home.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(home.get());
  }
  // Lets the waiters' run() end. The holder's context has no such guard and ends by itself once
  // the play request is done.
  work.reset();
  holderThread.join();
  waiterThread.join();
}

TEST(Dispatch, RippleIgnoresItsValueAndNeverActivatesResolve) {
  for (std::optional<std::int64_t> value :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{-99}}) {
    Fakes fakes;
    fakes.apps.setRunning(resolvePid);  // in the background
    fakes.tree.setMenuBar(workingMenuBar());
    Harness harness(fakes);
    const DeckReply reply = harness.call({"ripple", value});
    EXPECT_TRUE(reply.ok);
    // Comparing whole lists checks the counts too: one press, one application look-up and one
    // timeout of 250 ms for each request.
    EXPECT_EQ(fakes.tree.pressed(), std::vector<std::string>{"Ripple Overwrite"});
    EXPECT_TRUE(fakes.apps.activated().empty());
    EXPECT_EQ(fakes.keys.calls(), 0);
    EXPECT_EQ(fakes.tree.applicationPids(), std::vector<pid_t>{resolvePid});
    EXPECT_EQ(fakes.tree.timeouts(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  }
}

// The default script answers with the arguments it was given, so the reply shows what reached it.
// Jog values are held to -240..240: 241 and 1000 become 240, -1000 becomes -240, -240 stays.
// Without a value the script gets 0.
TEST(Dispatch, ScriptedActionsReachTheScriptWithTheirNameAndClampedValue) {
  struct Case {
    DeckRequest request;
    const char* arguments;
  };
  const Case cases[] = {
      {{"jog", 1000}, "jog 240"},  {{"jog", -1000}, "jog -240"}, {{"jog"}, "jog 0"},
      {{"jog", 17}, "jog 17"},     {{"jog", -240}, "jog -240"},  {{"jog", 241}, "jog 240"},
      {{"status"}, "status 0"},    {{"cut", 3}, "cut 3"},        {{"edit"}, "edit 0"},
      {{"color", -5}, "color -5"},
  };
  // One harness serves all the cases in turn, so the zero counts at the end cover the whole run: a
  // scripted action neither looks for Resolve's application nor posts a key.
  Fakes fakes;
  Harness harness(fakes);
  for (const Case& c : cases) {
    const DeckReply reply = harness.call(c.request);
    EXPECT_TRUE(reply.ok) << c.arguments;
    EXPECT_EQ(reply.message, c.arguments);
  }
  EXPECT_EQ(fakes.apps.touches(), 0);
  EXPECT_EQ(fakes.keys.calls(), 0);
}

}  // namespace
}  // namespace quillmote
