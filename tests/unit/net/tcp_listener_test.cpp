// The listener: both address families, failures to bind, cancelling, handler hand-over and running out of
// descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/request_client.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST(TcpListener, ServesIpv4AndIpv6Peers) {
  Runtime runtime(2);
  ServedListener served(runtime, keyOf(40), echoHandler(), 30.0);
  ASSERT_NE(served.port(), 0);
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    if (std::string_view(host) == "::1" && !ipv6Loopback()) {
      continue;
    }
    RawPeer peer(served.port(), host);
    const auto challenge = peer.readFrame();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->size(), 32U);
  }
}

// A companion already listening keeps the port: a second one fails whether it listens on one socket or on
// a group of them (which could otherwise join the first one's group).
TEST(TcpListener, PortInUseReportsFailedWithTheSystemsText) {
  Runtime runtime(2);
  ServedListener first(runtime, keyOf(41), echoHandler(), 30.0);
  for (const bool sharded : {false, true}) {
    SCOPED_TRACE(sharded);
    auto second = TcpListener::create(runtime.executor(), first.port(),
                                      sharded ? runtime.shardExecutors() : TcpListener::AcceptExecutors{});
    std::promise<std::pair<TcpListener::State, std::error_code>> reported;
    second->setStateHandler([&reported](TcpListener::State state, std::error_code error) {
      reported.set_value({state, error});
    });
    second->start();
    auto result = reported.get_future();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    const auto [state, error] = result.get();
    second->setStateHandler({});
    EXPECT_EQ(state, TcpListener::State::failed);
    EXPECT_EQ(error.message(), "Address already in use");
    EXPECT_EQ(second->boundPort(), 0);
  }
}

TEST(TcpListener, CancelStopsAcceptingAndLeavesRunningExchanges) {
  Runtime runtime(2);
  Runtime client(1);
  const PairingKey key = keyOf(42);
  ServedListener served(runtime, key, echoHandler(), 30.0);
  RawPeer running(served.port());
  const auto challenge = running.readFrame();
  ASSERT_TRUE(challenge);

  served.listener().cancel();
  // cancel() acts on the runtime; a new connection is refused once it has. One that the system took into the
  // listening socket's queue just before it closed is dropped, and its client sees the connection closed.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    try {
      await(client.executor(), net::sendRequest("127.0.0.1", key, DeckRequest{.action = "x"}, served.port()));
    } catch (const asio::system_error& error) {
      refused = error.code() == asio::error::connection_refused;
    } catch (const WireError& error) {
      EXPECT_EQ(error.which(), WireError::closed) << error.what();
    }
    if (!refused) {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(refused);

  running.write(rawFrame(Wire::seal(DeckRequest{.action = "play"}, key, *challenge, SealDirection::request)));
  const auto reply = running.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Wire::open<DeckReply>(*reply, key, *challenge, SealDirection::reply).message, "did play -");
}

// Replacing or clearing the connection handler never waits for a call of the old one under way (which may
// even be the one clearing it); every connection accepted after the setter returned goes to the new one.
TEST(TcpListener, ConnectionsAcceptedAfterTheSetterReturnsGoToTheNewHandler) {
  Runtime runtime(4);
  auto listener = TcpListener::create(runtime.executor(), 0, runtime.shardExecutors());
  std::atomic<int> oldCalls{0};
  std::atomic<int> newCalls{0};
  std::atomic<bool> oldDone{false};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  listener->setConnectionHandler([&, released](asio::ip::tcp::socket) {
    if (oldCalls++ == 0) {
      entered.set_value();
      released.wait_for(20s);
      oldDone = true;
    }
  });
  std::promise<void> ready;
  listener->setStateHandler([&ready](TcpListener::State, std::error_code) { ready.set_value(); });
  listener->start();
  ASSERT_EQ(ready.get_future().wait_for(20s), std::future_status::ready);
  const std::uint16_t port = listener->boundPort();
  RawPeer first(port);
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

  listener->setConnectionHandler([&newCalls](asio::ip::tcp::socket) { ++newCalls; });
  EXPECT_FALSE(oldDone) << "the setter waited for the old handler's call";
  release.set_value();
  constexpr int later = 16;
  std::vector<RawPeer> peers;
  for (int i = 0; i < later; ++i) peers.emplace_back(port);
  for (int i = 0; i < 2000 && (newCalls < later || !oldDone); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(newCalls, later);
  EXPECT_EQ(oldCalls, 1);
  EXPECT_TRUE(oldDone);

  std::atomic<int> selfClearing{0};
  listener->setConnectionHandler([&selfClearing, &listener](asio::ip::tcp::socket) {
    ++selfClearing;
    listener->setConnectionHandler({});
  });
  RawPeer clears(port);
  for (int i = 0; i < 2000 && selfClearing == 0; ++i) std::this_thread::sleep_for(5ms);
  RawPeer afterClearing(port);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(selfClearing, 1);
  EXPECT_EQ(newCalls, later);
  listener->setStateHandler({});
  listener->cancel();
}

// With every descriptor taken, accepting fails for a while; the listener must come back by itself once the
// idle exchanges time out and free theirs.
TEST(TcpListener, KeepsServingAfterRunningOutOfDescriptors) {
  if (sanitized) {
    GTEST_SKIP() << "the sanitizer runtimes open files of their own while checking, which this test starves";
  }
  Runtime runtime(2);
  ServedListener served(runtime, keyOf(43), echoHandler(), 0.5);
  constexpr int peers = 24;
  // The peers' sockets are made before the limit drops, so only the server's side runs short.
  std::vector<int> sockets;
  for (int i = 0; i < peers; ++i) {
    sockets.push_back(RawPeer::socketOnly());
  }
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) {
      highest = fd;
    }
  }
  // Lower numbers still free would give the server more room than meant: fill them.
  std::vector<int> fillers;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fd > highest) {
      if (fd >= 0) {
        ::close(fd);
      }
      break;
    }
    fillers.push_back(fd);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1 + 4);  // room for four accepted connections at a time
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  std::vector<RawPeer> connected;
  for (const int fd : sockets) {
    connected.push_back(RawPeer::connectSocket(fd, served.port()));
  }
  int challenged = 0;
  for (auto& peer : connected) {
    if (peer.readExactly(34, 60s)) {
      ++challenged;
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const int fd : fillers) {
    ::close(fd);
  }
  EXPECT_EQ(challenged, peers)
      << "connections beyond the descriptor limit must be served once descriptors free up";

  RawPeer after(served.port());
  EXPECT_TRUE(after.readFrame());
}

}  // namespace
}  // namespace quillmote::testing
