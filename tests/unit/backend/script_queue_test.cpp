// Scripted work gives up the backend's actor: other requests go on meanwhile, scripts run one at a time in
// order, through one script process that lives from the first scripted request to a spell without any, to
// the companion's stop, or to the backend's end.
#include "backend/script_queue.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "backend_harness.hpp"
#include "child_processes.hpp"

namespace quillmote {
namespace {

using testing::childrenWith;
using testing::Fakes;
using testing::fixtureScript;
using testing::goneWithin;
using testing::Harness;

// The script's process id and how many requests it has answered, from a served.py reply.
std::pair<pid_t, int> served(const DeckReply& reply) {
  const std::size_t blank = reply.message.find(' ');
  if (!reply.ok || blank == std::string::npos) {
    ADD_FAILURE() << "not a served.py reply: " << reply.message;
    return {-1, 0};
  }
  return {static_cast<pid_t>(std::stol(reply.message.substr(0, blank))),
          std::stoi(reply.message.substr(blank))};
}

TEST(ScriptQueue, KeyRequestIsAnsweredWhileAScriptRuns) {
  Fakes fakes;
  fakes.script.script = fixtureScript("slow_reply.py");  // two seconds
  fakes.apps.setRunning(5);
  fakes.apps.setActive(true);
  Harness harness(fakes);
  auto script = harness.start({"status"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the script start
  const DeckReply key = harness.call({"play"});
  EXPECT_TRUE(key.ok);
  EXPECT_EQ(script.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  const DeckReply scripted = Harness::await(std::move(script));
  EXPECT_TRUE(scripted.ok);
  EXPECT_EQ(scripted.message, "slow");
}

TEST(ScriptQueue, ScriptedRequestsRunOneAfterAnotherInArrivalOrder) {
  Fakes fakes;
  fakes.script.script = fixtureScript("timed_echo.py");
  Harness harness(fakes);
  std::vector<std::future<DeckReply>> replies;
  // Each request is handed over only once the previous one is queued, so arrival order is known.
  for (int i = 0; i < 4; ++i) {
    replies.push_back(harness.start({i % 2 == 0 ? "jog" : "status", i}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  double previousEnd = 0;
  std::set<int> scripts;
  for (int i = 0; i < 4; ++i) {
    const DeckReply reply = Harness::await(std::move(replies[static_cast<std::size_t>(i)]));
    ASSERT_TRUE(reply.ok) << reply.message;
    const auto run = nlohmann::json::parse(reply.message);
    const std::vector<std::string> expected{i % 2 == 0 ? "jog" : "status", std::to_string(i)};
    EXPECT_EQ(run.at("args").get<std::vector<std::string>>(), expected);
    EXPECT_GE(run.at("start").get<double>(), previousEnd) << "script " << i << " overlapped the one before";
    previousEnd = run.at("end").get<double>();
    scripts.insert(run.at("pid").get<int>());
  }
  EXPECT_EQ(scripts.size(), 1u) << "the script was not kept between requests";
}

// Twenty requests handed over at once, as from a tablet's jog wheel: one script answers each in turn.
TEST(ScriptQueue, BurstOfRequestsIsServedByOneScriptOneAfterAnother) {
  Fakes fakes;
  fakes.script.script = fixtureScript("served.py");
  Harness harness(fakes);
  std::vector<std::future<DeckReply>> replies;
  for (int i = 0; i < 20; ++i) replies.push_back(harness.start({"jog", 1}));
  std::set<pid_t> scripts;
  std::set<int> counts;
  for (auto& reply : replies) {
    const auto [pid, count] = served(Harness::await(std::move(reply)));
    scripts.insert(pid);
    counts.insert(count);
  }
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(counts.size(), 20u);
  EXPECT_EQ(*counts.rbegin(), 20);
}

TEST(ScriptQueue, ScriptStartsWithTheFirstScriptedRequestAndEndsAfterTheIdleLimit) {
  Fakes fakes;
  fakes.script.script = fixtureScript("served.py");
  fakes.idle = std::chrono::seconds(1);
  fakes.apps.setRunning(5);
  fakes.apps.setActive(true);
  Harness harness(fakes);
  EXPECT_TRUE(harness.call({"play"}).ok);
  EXPECT_EQ(harness.call({"dance"}).message, "This command is unavailable.");
  EXPECT_TRUE(childrenWith("served.py").empty()) << "a script runs before any scripted request";

  const auto [pid, count] = served(harness.call({"status"}));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(childrenWith("served.py"), std::vector<pid_t>{pid});
  // Each scripted request starts the idle spell afresh.
  for (int i = 2; i <= 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(served(harness.call({"status"})), std::make_pair(pid, i));
  }
  EXPECT_TRUE(goneWithin(pid)) << "the script outlived the idle limit";
  EXPECT_TRUE(childrenWith("served.py").empty());
  const auto [next, nextCount] = served(harness.call({"status"}));
  EXPECT_NE(next, pid);
  EXPECT_EQ(nextCount, 1);
}

TEST(ScriptQueue, EndScriptProcessEndsItAndTheNextRequestStartsANewOne) {
  Fakes fakes;
  fakes.script.script = fixtureScript("served.py");
  Harness harness(fakes);
  harness.backend().endScriptProcess();  // before any script: nothing to end, nothing started
  EXPECT_TRUE(childrenWith("served.py").empty());
  const pid_t first = served(harness.call({"status"})).first;
  harness.backend().endScriptProcess();
  EXPECT_TRUE(goneWithin(first));
  const auto [second, count] = served(harness.call({"status"}));
  EXPECT_NE(second, first);
  EXPECT_EQ(count, 1);
}

TEST(ScriptQueue, BackendThatGoesEndsItsScript) {
  Fakes fakes;
  fakes.script.script = fixtureScript("served.py");
  pid_t pid = -1;
  {
    Harness harness(fakes);
    pid = served(harness.call({"status"})).first;
  }
  EXPECT_TRUE(testing::reaped(pid));
  EXPECT_FALSE(testing::running(pid));
}

// The companion's end must not wait out a script that hangs (up to its 3.0 s limit): the request under way
// stops waiting, its script is ended, and the queue goes at once.
TEST(ScriptQueue, GoingWhileAScriptHangsDoesNotWaitItOut) {
  auto queue = std::make_unique<ScriptQueue>(ScriptLocation{.script = fixtureScript("silent_sleep.py")},
                                             scriptIdleTime);
  auto answer =
      asio::post(queue->executor(), asio::use_future([&queue] { return queue->run("status", {}); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the script runs and has the request
  const auto going = std::chrono::steady_clock::now();
  queue.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - going, std::chrono::milliseconds(1500));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get().reply.message,
            "Resolve scripting did not respond. Verify Python and External scripting → Local.");
}

}  // namespace
}  // namespace quillmote
