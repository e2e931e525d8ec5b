// Scripted work gives up the backend's actor: other requests go on meanwhile, scripts run one at a time in
// order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "backend_harness.hpp"

namespace quillmote {
namespace {

using testing::Fakes;
using testing::fixtureScript;
using testing::Harness;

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
  for (int i = 0; i < 4; ++i) {
    const DeckReply reply = Harness::await(std::move(replies[static_cast<std::size_t>(i)]));
    ASSERT_TRUE(reply.ok) << reply.message;
    const auto run = nlohmann::json::parse(reply.message);
    const std::vector<std::string> expected{i % 2 == 0 ? "jog" : "status", std::to_string(i)};
    EXPECT_EQ(run.at("args").get<std::vector<std::string>>(), expected);
    EXPECT_GE(run.at("start").get<double>(), previousEnd) << "script " << i << " overlapped the one before";
    previousEnd = run.at("end").get<double>();
  }
}

}  // namespace
}  // namespace quillmote
