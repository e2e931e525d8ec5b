// The hand-over from the network threads: one wake per batch, a bounded batch that keeps the newest event,
// and nothing lost between batches when many threads report at once.
#include "companion/contact_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillmote {
namespace {

// Reports contacts through a relay's observer, drains them with take() and counts the wake
// callbacks in between. One test runs on a single thread, so wakes and batch contents can be
// checked exactly after each step. The other sets four sending threads against one taking thread,
// where only totals and an empty relay at the end can be checked.
asio::ip::address v4(int last) {
  return asio::ip::make_address_v4("10.0.0." + std::to_string(last));
}

TEST(ContactRelay, WakesOncePerBatchAndOnceMoreForAWrongKeyAndKeepsTheNewestWhenFull) {
  int wakes = 0;
  auto relay = std::make_shared<ContactRelay>([&wakes] { ++wakes; });
  const auto observer = relay->observer();
  for (int i = 1; i <= 19; ++i) (*observer)(v4(i), ContactOutcome::opened, "jog", "tablet-a");
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(relay->wrongKeyWaiting());
  (*observer)(v4(20), ContactOutcome::wrongKey, "", "");
  EXPECT_EQ(wakes, 2) << "a wrong key is told of without waiting for the batch";
  EXPECT_TRUE(relay->wrongKeyWaiting());
  (*observer)(v4(20), ContactOutcome::wrongKey, "", "");
  EXPECT_EQ(wakes, 2) << "once per take";
  const auto taken = relay->take();
  ASSERT_EQ(taken.size(), ContactRelay::bound);
  // The first contact is still in front and the newest at the back, so whatever a full batch gives
  // up lies between them.
  EXPECT_EQ(taken.front().peer, v4(1));
  EXPECT_EQ(taken.back().peer, v4(20));
  EXPECT_EQ(taken.back().outcome, ContactOutcome::wrongKey);
  EXPECT_EQ(taken[0].action, "jog");
  EXPECT_EQ(taken[0].tablet, "tablet-a");
  EXPECT_EQ(taken.back().tablet, "") << "a refilled slot keeps no tablet of the event before";
  EXPECT_TRUE(relay->take().empty());
  EXPECT_FALSE(relay->wrongKeyWaiting());

  (*observer)(v4(21), ContactOutcome::opened, "play", "tablet-b");
  EXPECT_EQ(wakes, 3) << "the next event after a take wakes again";
  const auto next = relay->take();
  ASSERT_EQ(next.size(), 1U);
  EXPECT_EQ(next[0].action, "play");
  EXPECT_EQ(next[0].tablet, "tablet-b");
}

TEST(ContactRelay, EveryBatchIsWokenForUnderConcurrentReports) {
  std::atomic<int> wakes{0};
  auto relay = std::make_shared<ContactRelay>([&wakes] { ++wakes; });
  const auto observer = relay->observer();
  std::atomic<bool> done{false};
  std::size_t taken = 0;
  int batches = 0;
  std::thread gui([&] {
    // Takes whenever woken, as the GUI thread does; stops once the senders are done and all is taken.
    int seen = 0;
    for (;;) {
      // Read before the wake count: done is set after the senders are joined, so a true value here
      // means that the count read next is final. The other way round, a last wake could slip in
      // between and be missed.
      const bool finished = done.load();
      if (wakes.load() > seen) {
        ++seen;
        const auto batch = relay->take();
        taken += batch.size();
        // A wake may find its events already taken by the take before it, so empty batches are
        // allowed and not counted.
        batches += batch.empty() ? 0 : 1;
      } else if (finished) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&observer, t] {
      for (int i = 0; i < 500; ++i) (*observer)(v4(t), ContactOutcome::opened, "status", "tablet-a");
    });
  }
  for (auto& sender : senders) sender.join();
  done = true;
  gui.join();
  EXPECT_TRUE(relay->take().empty()) << "an event was left without a wake";
  EXPECT_GE(taken, static_cast<std::size_t>(batches));
  // 4 threads of 500 reports, none a wrong key, so at most one wake for each report.
  EXPECT_LE(wakes.load(), 2000);
}

}  // namespace
}  // namespace quillmote
