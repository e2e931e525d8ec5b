// The shared deadline queue behind connection timeouts: order, cancellation, and entries that outlive their
// context.
#include "net/deadline_queue.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using DeadlineQueue::Clock;

// A deadline armed after a later one, or before an earlier one, still goes off in deadline order, and only
// once its time has come.
TEST(DeadlineQueue, DeadlinesGoOffInTheirOwnOrderWhateverOrderTheyWereArmedIn) {
  asio::io_context context;
  const auto start = Clock::now();
  std::vector<std::string> order;
  std::vector<Clock::duration> when;
  auto record = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      when.push_back(Clock::now() - start);
    };
  };
  const auto late = DeadlineQueue::arm(context.get_executor(), start + 300ms, record("late"));
  const auto early = DeadlineQueue::arm(context.get_executor(), start + 20ms, record("early"));
  const auto middle = DeadlineQueue::arm(context.get_executor(), start + 150ms, record("middle"));
  context.run();
  ASSERT_EQ(order, (std::vector<std::string>{"early", "middle", "late"}));
  EXPECT_GE(when[0], 20ms);
  EXPECT_GE(when[1], 150ms);
  EXPECT_GE(when[2], 300ms);
  EXPECT_LT(when[0], 300ms) << "the early deadline waited for the one armed before it";
}

TEST(DeadlineQueue, ACancelledDeadlineNeverGoesOffAndTheOthersStillDo) {
  asio::io_context context;
  const auto start = Clock::now();
  int kept = 0;
  int dropped = 0;
  const auto first = DeadlineQueue::arm(context.get_executor(), start + 10ms, [&] { ++dropped; });
  const auto second = DeadlineQueue::arm(context.get_executor(), start + 20ms, [&] { ++kept; });
  EXPECT_TRUE(DeadlineQueue::cancel(*first));
  EXPECT_FALSE(DeadlineQueue::cancel(*first)) << "a second cancel found it still waiting";
  context.run();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(kept, 1);
  EXPECT_FALSE(DeadlineQueue::cancel(*second)) << "a deadline that went off was still waiting";
}

// A client runs its context until the exchange is over: a cancelled deadline must not keep the context
// busy until the time it was set for.
TEST(DeadlineQueue, CancellingTheLastDeadlineLeavesTheContextNothingToWaitFor) {
  asio::io_context context;
  const auto executor = context.get_executor();
  const auto soon = DeadlineQueue::arm(executor, Clock::now() + 1h, [] {});
  const auto later = DeadlineQueue::arm(executor, Clock::now() + 2h, [] {});
  asio::post(context, [&] {
    DeadlineQueue::cancel(*soon);
    DeadlineQueue::cancel(*later);
  });
  context.run_for(30s);
  EXPECT_TRUE(context.stopped()) << "the context still had work after every deadline was cancelled";

  // The queue still works after going idle.
  context.restart();
  bool ran = false;
  const auto again = DeadlineQueue::arm(executor, Clock::now() + 10ms, [&] { ran = true; });
  context.run_for(30s);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(context.stopped());
}

TEST(DeadlineQueue, AnEntryMayOutliveItsContext) {
  std::shared_ptr<DeadlineQueue::Entry> entry;
  bool ran = false;
  {
    asio::io_context context;
    entry = DeadlineQueue::arm(context.get_executor(), Clock::now() + 1h, [&] { ran = true; });
  }
  EXPECT_FALSE(DeadlineQueue::cancel(*entry));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillmote
