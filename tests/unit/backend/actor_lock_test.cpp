// The backend's actor lock: waiters get it in the order they began to wait, each exactly once, however long
// the line; and the request that lets it go runs the first waiters itself instead of waking their threads.
#include "backend/actor_lock.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmote {
namespace {

struct Turn {
  int index;
  std::thread::id thread;
  bool away;  // what the guard said
};

struct Line {
  ActorLock actor;
  std::mutex mutex;
  std::vector<Turn> turns;
  int queued = 0;  // waiters that reached lock(); touched on the waiters' own thread only
};

asio::awaitable<void> waitInLine(Line* line, int index) {
  ++line->queued;
  const ActorLock::Guard held = co_await line->actor.lock();
  const std::lock_guard guard(line->mutex);
  line->turns.push_back(Turn{index, std::this_thread::get_id(), held.awayFromHome()});
}

asio::awaitable<void> hold(Line* line, std::promise<void>* held, std::future<void>* release) {
  const ActorLock::Guard guard = co_await line->actor.lock();
  held->set_value();
  release->wait();
}

TEST(ActorLock, WaitersTakeTheLockInTheOrderTheyCameAndTheFirstRunOnTheReleasingThread) {
  // More waiters than one release runs itself, so the line is also handed on to a waiter's own thread.
  constexpr int waiters = 3 * ActorLock::handOverBudget + 1;
  Line line;
  asio::io_context holderContext;
  asio::io_context waiterContext;
  std::promise<void> held;
  std::promise<void> release;
  auto releaseSignal = release.get_future();
  auto holding = asio::co_spawn(holderContext, hold(&line, &held, &releaseSignal), asio::use_future);
  std::thread holderThread([&] { holderContext.run(); });
  held.get_future().wait();

  for (int i = 0; i < waiters; ++i) asio::co_spawn(waiterContext, waitInLine(&line, i), asio::detached);
  // Runs every waiter up to its wait (they start in the order spawned), then keeps serving them.
  while (line.queued < waiters) waiterContext.run_one();
  auto guard = asio::make_work_guard(waiterContext);
  std::thread waiterThread([&] { waiterContext.run(); });
  const auto holderId = holderThread.get_id();
  const auto waiterId = waiterThread.get_id();
  release.set_value();
  holding.get();
  holderThread.join();
  for (;;) {
    {
      const std::lock_guard lock(line.mutex);
      if (line.turns.size() == static_cast<std::size_t>(waiters)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  guard.reset();
  waiterThread.join();

  ASSERT_EQ(line.turns.size(), static_cast<std::size_t>(waiters));
  for (int i = 0; i < waiters; ++i) {
    const Turn& turn = line.turns[static_cast<std::size_t>(i)];
    EXPECT_EQ(turn.index, i);
    // A waiter run by another may happen to be on its own thread; one the guard calls at home must be.
    EXPECT_TRUE(turn.away || turn.thread == waiterId) << "waiter " << i << " was away and did not know it";
  }
  EXPECT_EQ(line.turns.front().thread, holderId) << "the first waiter waited for its own thread to wake";
  EXPECT_NE(line.turns.back().thread, holderId) << "the releasing request ran the whole line itself";
}

// A waiter that takes the lock again while it is run by the one that freed it goes to the end of the line.
asio::awaitable<void> twice(Line* line, int index) {
  co_await waitInLine(line, index);
  co_await waitInLine(line, index + 100);
}

TEST(ActorLock, AWaiterThatWaitsAgainGoesToTheBackOfTheLine) {
  Line line;
  asio::io_context context;
  std::promise<void> held;
  std::promise<void> release;
  auto releaseSignal = release.get_future();
  asio::co_spawn(context, hold(&line, &held, &releaseSignal), asio::detached);
  std::thread holderThread([&] { context.run(); });
  held.get_future().wait();
  asio::io_context waiters;
  asio::co_spawn(waiters, twice(&line, 0), asio::detached);
  asio::co_spawn(waiters, waitInLine(&line, 1), asio::detached);
  while (line.queued < 2) waiters.run_one();
  release.set_value();
  holderThread.join();
  waiters.run();
  ASSERT_EQ(line.turns.size(), 3U);
  EXPECT_EQ(line.turns[0].index, 0);
  EXPECT_EQ(line.turns[1].index, 1);
  EXPECT_EQ(line.turns[2].index, 100);
}

// Work handed over under the lock runs with the lock free, and its holder has it again afterwards, also when
// the work throws.
asio::awaitable<void> failingWork(Line* line, bool* wasFree) {
  // Someone else can take the lock now: it was given up.
  co_await waitInLine(line, 7);
  *wasFree = true;
  throw std::runtime_error("work failed");
}

asio::awaitable<void> handOver(Line* line, bool* wasFree, bool* rethrown, bool* heldAfter) {
  ActorLock::Guard held = co_await line->actor.lock();
  const auto executor = co_await asio::this_coro::executor;
  try {
    co_await held.unlockedWhile(executor, failingWork(line, wasFree));
  } catch (const std::runtime_error&) {
    *rethrown = true;
  }
  // Still held: a second coroutine that wants it must wait for this guard to go.
  asio::co_spawn(executor, waitInLine(line, 8), asio::detached);
  co_await asio::post(executor, asio::use_awaitable);
  const std::lock_guard guard(line->mutex);
  *heldAfter = line->turns.size() == 1;
}

TEST(ActorLock, WorkHandedOverRunsWithTheLockFreeAndItsHolderHasItAgainAfterAFailure) {
  Line line;
  asio::io_context context;
  bool wasFree = false;
  bool rethrown = false;
  bool heldAfter = false;
  asio::co_spawn(context, handOver(&line, &wasFree, &rethrown, &heldAfter), asio::detached);
  context.run();
  EXPECT_TRUE(wasFree);
  EXPECT_TRUE(rethrown);
  EXPECT_TRUE(heldAfter) << "another took the lock before the holder gave it up";
  ASSERT_EQ(line.turns.size(), 2U);
  EXPECT_EQ(line.turns[1].index, 8);
}

}  // namespace
}  // namespace quillmote
