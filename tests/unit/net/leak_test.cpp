// Many exchanges leave no descriptor and no thread behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/request_client.hpp"

namespace quillmote::testing {
namespace {

asio::awaitable<int> exchangesInARow(PairingKey key, std::uint16_t port, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    // A named request: g++ 12 destroys a temporary record inside a co_await expression twice.
    DeckRequest request{.action = "play"};
    const DeckReply reply = co_await net::sendRequest("127.0.0.1", key, std::move(request), port, 30.0);
    answered += reply.ok ? 1 : 0;
  }
  co_return answered;
}

TEST(Exchanges, TenThousandLeaveDescriptorsAndThreadsAsTheyWere) {
  Runtime runtime(4);
  Runtime client(2);
  const PairingKey key = keyOf(50);
  ServedListener served(runtime, key, echoHandler(), 30.0);
  // One exchange first starts what the runtimes make lazily (the resolver's thread and its reactor). The
  // server closes its side just after the client has its reply, so the baseline is the lowest count seen.
  ASSERT_EQ(await(client.executor(), exchangesInARow(key, served.port(), 1)), 1);
  int descriptors = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    descriptors = std::min(descriptors, openDescriptors());
  }
  const int threads = threadCount();

  constexpr int workers = 16;
  constexpr int each = 10000 / workers;
  std::vector<std::future<int>> done;
  for (int i = 0; i < workers; ++i) {
    done.push_back(
        asio::co_spawn(client.executor(), exchangesInARow(key, served.port(), each), asio::use_future));
  }
  int answered = 0;
  for (auto& d : done) {
    ASSERT_EQ(d.wait_for(600s), std::future_status::ready);
    answered += d.get();
  }
  EXPECT_EQ(answered, workers * each);

  // The server closes its side on its own threads; give that a moment rather than a fixed sleep.
  int now = openDescriptors();
  for (int i = 0; i < 200 && now != descriptors; ++i) {
    std::this_thread::sleep_for(50ms);
    now = openDescriptors();
  }
  EXPECT_EQ(now, descriptors);
  EXPECT_EQ(threadCount(), threads);
}

}  // namespace
}  // namespace quillmote::testing
