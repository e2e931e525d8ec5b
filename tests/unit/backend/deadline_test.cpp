// A request past its deadline (its connection already closed by its limit) acts on nothing: not when the
// desktop stood still while the request looked for Resolve, nor when it waited behind other scripted work.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "backend_harness.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using testing::Fakes;
using testing::fixtureScript;
using testing::Harness;

constexpr pid_t resolvePid = 4242;

bool eventually(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

FakeAxNode menuBarWithRippleOverwrite() {
  return FakeAxNode{
      .children = {FakeAxNode{
          .title = "Edit",
          .children = {FakeAxNode{.title = "Edit", .children = {FakeAxNode{.title = "Ripple Overwrite"}}}}}}};
}

// The desktop stands still (every Resolve look-up waits, as on an X server stopped with SIGSTOP) until the
// request's deadline has passed; then it resumes. Nothing may be carried out for that request, and the next
// request, in time, acts as always.
TEST(Deadline, ARequestThatWaitedOnAFrozenDesktopPastItsDeadlineActsNotAtAll) {
  struct Case {
    const char* name;
    const char* action;
    bool inFront;
  };
  const Case cases[] = {
      {"key, Resolve in front", "play", true},
      {"key, Resolve behind", "play", false},
      {"menu press", "ripple", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    fakes.apps.setRunning(resolvePid);
    fakes.apps.setActive(c.inFront);
    fakes.tree.setMenuBar(menuBarWithRippleOverwrite());
    std::promise<void> thaw;
    fakes.apps.holdUntil(thaw.get_future().share());
    Harness harness(fakes);

    const Deadline deadline = std::chrono::steady_clock::now() + 100ms;
    DeckRequest request{.action = c.action};
    auto late = asio::co_spawn(harness.io(), harness.backend().handle(std::move(request), deadline),
                               asio::use_future);
    ASSERT_TRUE(eventually([&] { return fakes.apps.firstCalls() == 1; }));
    std::this_thread::sleep_until(deadline + 50ms);
    thaw.set_value();
    EXPECT_FALSE(Harness::await(std::move(late)).ok);
    EXPECT_TRUE(fakes.keys.posted().empty());
    EXPECT_TRUE(fakes.apps.activated().empty()) << "brought to the front for nobody";
    EXPECT_TRUE(fakes.tree.pressed().empty());
    // The poster is told the deadline, so that it checks it again right before its own send.
    for (const Deadline told : fakes.keys.deadlines()) EXPECT_EQ(told, deadline);

    fakes.apps.setActive(true);
    DeckRequest next{.action = c.action};
    const DeckReply reply = harness.call(std::move(next));
    EXPECT_TRUE(reply.ok) << reply.message;
    EXPECT_EQ(fakes.keys.posted().size() + fakes.tree.pressed().size(), 1U);
  }
}

// A scripted request waits for the one ahead of it on the script thread; when that took it past its
// deadline, its line is never written, and the script goes straight on to the next request.
TEST(Deadline, AScriptedRequestPastItsDeadlineIsNeverWrittenToTheScript) {
  Fakes fakes;
  fakes.script.script = fixtureScript("timed_echo.py");  // 0.4 s per request
  Harness harness(fakes);
  DeckRequest ahead{.action = "status"};
  auto first = harness.start(std::move(ahead));
  std::this_thread::sleep_for(50ms);  // handed over first
  DeckRequest queued{.action = "cut"};
  auto late = asio::co_spawn(
      harness.io(), harness.backend().handle(std::move(queued), std::chrono::steady_clock::now() + 100ms),
      asio::use_future);
  const DeckReply firstReply = Harness::await(std::move(first));
  ASSERT_TRUE(firstReply.ok) << firstReply.message;
  const DeckReply lateReply = Harness::await(std::move(late));
  EXPECT_FALSE(lateReply.ok);
  EXPECT_EQ(lateReply.message.find("args"), std::string::npos)
      << "the script answered it: " << lateReply.message;

  DeckRequest after{.action = "edit"};
  const DeckReply next = harness.call(std::move(after));
  ASSERT_TRUE(next.ok) << next.message;
  const auto ran = [](const DeckReply& reply) { return nlohmann::json::parse(reply.message); };
  EXPECT_EQ(ran(next)["args"][0], "edit");
  EXPECT_EQ(ran(next)["pid"], ran(firstReply)["pid"]);  // the same kept script
  // Straight on: it spent no 0.4 s on a request in between.
  EXPECT_LT(ran(next)["start"].get<double>() - ran(firstReply)["end"].get<double>(), 0.3);
}

}  // namespace
}  // namespace quillmote
