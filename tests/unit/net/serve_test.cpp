// The companion's side of an exchange, driven over loopback by a raw peer and by the real client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/request_client.hpp"
#include "wire/seal.hpp"

namespace quillmote::testing {
namespace {

constexpr double longLimit =
    60.0;  // far beyond every wait below: a close can only come from the exchange itself

bool eventually(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Bytes sealedRequest(const PairingKey& key, ByteView challenge,
                    SealDirection direction = SealDirection::request) {
  return Wire::seal(DeckRequest{.action = "play", .value = 3}, key, challenge, direction);
}

// Every test serves with the fixture's key on runtimes of its own: serve() once with the handler and limit
// it needs (by default the echo handler and a limit no test waits for), then connects to port(). The served
// listener goes first, while the runtimes its handler may use still run.
class Serve : public ::testing::Test {
 protected:
  void serve(RequestHandler handler = echoHandler(), double limit = longLimit,
             std::shared_ptr<net::RequestsInFlight> inFlight = nullptr) {
    served_.reset();
    served_.emplace(runtime, key, std::move(handler), limit, 0, nullptr, std::move(inFlight));
  }
  [[nodiscard]] std::uint16_t port() const { return served_->port(); }

  Runtime clients{2};  // for the real client
  Runtime backend{1};  // a serial executor elsewhere, where a handler may take its work
  Runtime runtime{4};  // the server's
  const PairingKey key = keyOf(1);

 private:
  std::optional<ServedListener> served_;
};

TEST_F(Serve, AnswersASealedRequestAndCloses) {
  serve();
  RawPeer first(port());
  RawPeer second(port());
  const auto challenge = first.readExactly(34);
  const auto otherChallenge = second.readExactly(34);
  ASSERT_TRUE(challenge && otherChallenge);
  EXPECT_EQ((*challenge)[0], 0x00);
  EXPECT_EQ((*challenge)[1], 0x20);
  EXPECT_NE(*challenge, *otherChallenge) << "every connection needs a challenge of its own";

  const ByteView drawn = ByteView(*challenge).subspan(2);
  first.write(rawFrame(sealedRequest(key, drawn)));
  const auto reply = first.readFrame();
  ASSERT_TRUE(reply);
  const auto opened = Wire::open<DeckReply>(*reply, key, drawn, SealDirection::reply);
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.message, "did play 3");
  const auto ending = first.waitForEnd();
  EXPECT_EQ(ending.end, RawPeer::End::orderly);
  EXPECT_EQ(ending.bytesBefore, 0U);
}

TEST_F(Serve, ReadsARequestArrivingInPieces) {
  serve();
  RawPeer peer(port());
  const auto challenge = peer.readFrame();
  ASSERT_TRUE(challenge);

  const Bytes frame = rawFrame(sealedRequest(key, *challenge));
  const std::vector<std::size_t> cuts = {1, 2, 10, frame.size() - 1, frame.size()};
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    peer.write(ByteView(frame).subspan(from, to - from));
    from = to;
    std::this_thread::sleep_for(30ms);
  }
  const auto reply = peer.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Wire::open<DeckReply>(*reply, key, *challenge, SealDirection::reply).message, "did play 3");
}

TEST_F(Serve, ClosesWithoutReplyWhenTheRequestIsWrong) {
  struct Case {
    const char* name;
    // Builds what the peer sends, given its own challenge and another live connection's.
    Bytes (*bytes)(const PairingKey& key, ByteView mine, ByteView other);
  };
  const Case cases[] = {
      {"another key",
       [](const PairingKey&, ByteView mine, ByteView) { return rawFrame(sealedRequest(keyOf(9), mine)); }},
      {"another connection's challenge",
       [](const PairingKey& k, ByteView, ByteView other) { return rawFrame(sealedRequest(k, other)); }},
      {"the reply direction",
       [](const PairingKey& k, ByteView mine, ByteView) {
         return rawFrame(sealedRequest(k, mine, SealDirection::reply));
       }},
      {"a reply record",
       [](const PairingKey& k, ByteView mine, ByteView) {
         return rawFrame(Wire::seal(DeckReply{.ok = true, .message = "x"}, k, mine, SealDirection::request));
       }},
      {"a payload shorter than a seal",
       [](const PairingKey&, ByteView, ByteView) { return rawFrame(Bytes(27, 7)); }},
  };
  serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(port());
    RawPeer other(port());
    const auto mine = peer.readFrame();
    const auto theirs = other.readFrame();
    ASSERT_TRUE(mine && theirs);
    peer.write(c.bytes(key, *mine, *theirs));
    const auto ending = peer.waitForEnd();
    EXPECT_NE(ending.end, RawPeer::End::stillOpen);
    EXPECT_EQ(ending.bytesBefore, 0U) << "a wrong request gets no reply";
  }
}

TEST_F(Serve, RequestCutShortByThePeerGetsNoReply) {
  serve();
  RawPeer peer(port());
  ASSERT_TRUE(peer.readFrame());
  peer.write(Bytes{0x00, 0x64, 1, 2, 3, 4, 5});
  peer.shutdownSending();
  const auto ending = peer.waitForEnd();
  EXPECT_NE(ending.end, RawPeer::End::stillOpen);
  EXPECT_EQ(ending.bytesBefore, 0U);
}

// The bytes that follow a refused prefix stay unread: closing a socket with unread input resets the
// connection, where a server that had read them would end it in order.
TEST_F(Serve, LengthOutOfRangeEndsTheExchangeAfterTwoBytes) {
  serve();
  const Bytes prefixes[] = {{0x00, 0x00}, {0x40, 0x01}, {0xFF, 0xFF}};
  for (const auto& prefix : prefixes) {
    SCOPED_TRACE(::testing::PrintToString(prefix));
    RawPeer peer(port());
    ASSERT_TRUE(peer.readFrame());
    Bytes bytes(2 + 64, 0xAB);
    bytes[0] = prefix[0];
    bytes[1] = prefix[1];
    peer.write(bytes);
    const auto ending = peer.waitForEnd();
    EXPECT_EQ(ending.end, RawPeer::End::reset);
    EXPECT_EQ(ending.bytesBefore, 0U);
  }
}

TEST_F(Serve, BytesAfterTheRequestAreNeverRead) {
  serve();
  RawPeer peer(port());
  const auto challenge = peer.readFrame();
  ASSERT_TRUE(challenge);
  Bytes bytes = rawFrame(sealedRequest(key, *challenge));
  bytes.resize(bytes.size() + 64, 0xCD);
  peer.write(bytes);
  const auto reply = peer.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Wire::open<DeckReply>(*reply, key, *challenge, SealDirection::reply).ok);
  EXPECT_EQ(peer.waitForEnd().end, RawPeer::End::reset);
}

TEST_F(Serve, IdleConnectionGetsTheChallengeAndClosesAtTheLimit) {
  for (const double limit : {0.3, net::exchangeLimitSeconds}) {
    SCOPED_TRACE(limit);
    serve(echoHandler(), limit);
    const auto start = std::chrono::steady_clock::now();
    RawPeer peer(port());
    const auto challenge = peer.readExactly(34);
    ASSERT_TRUE(challenge);
    EXPECT_EQ((*challenge)[1], 0x20);
    const auto ending = peer.waitForEnd(std::chrono::milliseconds(static_cast<int>(limit * 1000)) + 30s);
    const std::chrono::duration<double> open = std::chrono::steady_clock::now() - start;
    EXPECT_NE(ending.end, RawPeer::End::stillOpen);
    EXPECT_EQ(ending.bytesBefore, 0U);
    EXPECT_GE(open.count(), limit * 0.9) << "closed before the limit";
  }
}

// The handler is told the moment the limit closes the connection, so that the work it hands on can check
// it before it acts.
TEST_F(Serve, LimitCoversTheHandlerWhichIsToldItAndStillFinishes) {
  std::atomic<bool> finished{false};
  std::promise<std::chrono::steady_clock::time_point> told;
  RequestHandler slow = [&finished, &told](
                            DeckRequest,
                            std::chrono::steady_clock::time_point deadline) -> asio::awaitable<DeckReply> {
    told.set_value(deadline);
    asio::steady_timer pause(co_await asio::this_coro::executor, 800ms);
    co_await pause.async_wait(asio::use_awaitable);
    finished = true;
    co_return DeckReply{.ok = true, .message = "late"};
  };
  serve(slow, 0.2);
  const auto connecting = std::chrono::steady_clock::now();
  RawPeer peer(port());
  const auto challenge = peer.readFrame();
  ASSERT_TRUE(challenge);
  peer.write(rawFrame(sealedRequest(key, *challenge)));
  const auto ending = peer.waitForEnd();
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_NE(ending.end, RawPeer::End::stillOpen);
  EXPECT_EQ(ending.bytesBefore, 0U);
  const auto deadline = told.get_future().get();
  EXPECT_GE(deadline, connecting + 200ms);
  EXPECT_LE(deadline, closed) << "the connection closed before the deadline the handler was told";
  for (int i = 0; i < 200 && !finished; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(finished) << "the handler's work must not be cut off by the limit";
}

// Stopping: the requests already read finish and answer while the drain waits for them, a request whose
// frame comes once the drain began does not begin at all, and one that would never finish has its
// connection closed at the drain's limit.
TEST_F(Serve, DrainLetsTheRequestsAlreadyReadAnswerBeginsNoNewOneAndClosesAStuckOne) {
  std::atomic<int> begun{0};
  RequestHandler handler = [&begun](DeckRequest request,
                                    std::chrono::steady_clock::time_point) -> asio::awaitable<DeckReply> {
    ++begun;
    asio::steady_timer pause(co_await asio::this_coro::executor, request.action == "stuck" ? 30s : 300ms);
    co_await pause.async_wait(asio::use_awaitable);
    co_return DeckReply{.ok = true, .message = "done " + request.action};
  };
  const auto inFlight = net::RequestsInFlight::create();
  serve(handler, longLimit, inFlight);
  struct Sent {
    std::unique_ptr<RawPeer> peer;
    Bytes challenge;
  };
  const auto connect = [&] {
    Sent sent{std::make_unique<RawPeer>(port()), {}};
    const auto challenge = sent.peer->readFrame();
    EXPECT_TRUE(challenge);
    sent.challenge = challenge.value_or(Bytes(32, 0));
    return sent;
  };
  const auto request = [&](Sent& sent, const char* action) {
    sent.peer->write(
        rawFrame(Wire::seal(DeckRequest{.action = action}, key, sent.challenge, SealDirection::request)));
  };
  std::vector<Sent> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(connect());
    request(slow.back(), "play");
  }
  Sent stuck = connect();
  request(stuck, "stuck");
  Sent late = connect();  // its request comes during the drain
  ASSERT_TRUE(eventually([&] { return begun == 4; }));

  auto lateRequest = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    request(late, "play");
  });
  EXPECT_FALSE(inFlight->drain(1s)) << "the stuck request did not outlast the drain";
  lateRequest.get();
  for (auto& sent : slow) {
    const auto reply = sent.peer->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Wire::open<DeckReply>(*reply, key, sent.challenge, SealDirection::reply).message, "done play");
  }
  const auto stuckEnd = stuck.peer->waitForEnd();
  EXPECT_NE(stuckEnd.end, RawPeer::End::stillOpen);
  EXPECT_EQ(stuckEnd.bytesBefore, 0U);
  const auto lateEnd = late.peer->waitForEnd();
  EXPECT_NE(lateEnd.end, RawPeer::End::stillOpen);
  EXPECT_EQ(lateEnd.bytesBefore, 0U);
  EXPECT_EQ(begun, 4) << "a request began during the drain";
  EXPECT_EQ(inFlight->count(), 1U);  // the stuck handler runs on; its reply has nowhere to go
}

// The handler takes its work to a serial executor elsewhere and back; every exchange still gets its own
// reply.
TEST_F(Serve, TwoHundredConcurrentExchangesAreAllAnswered) {
  auto actor = asio::make_strand(backend.executor());
  RequestHandler handler = [actor](DeckRequest request,
                                   std::chrono::steady_clock::time_point) -> asio::awaitable<DeckReply> {
    co_return co_await asio::co_spawn(
        actor,
        [](DeckRequest r) -> asio::awaitable<DeckReply> {
          asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
          co_await pause.async_wait(asio::use_awaitable);
          co_return DeckReply{.ok = true, .message = "did " + r.action + " " + std::to_string(*r.value)};
        }(std::move(request)),
        asio::use_awaitable);
  };
  serve(handler, net::exchangeLimitSeconds);

  constexpr int count = 200;
  std::vector<std::future<DeckReply>> replies;
  replies.reserve(count);
  for (int i = 0; i < count; ++i) {
    replies.push_back(asio::co_spawn(
        clients.executor(),
        net::sendRequest("127.0.0.1", key, DeckRequest{.action = "jog", .value = i}, port(), 30.0),
        asio::use_future));
  }
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(replies[static_cast<std::size_t>(i)].wait_for(60s), std::future_status::ready);
    EXPECT_EQ(replies[static_cast<std::size_t>(i)].get().message, "did jog " + std::to_string(i));
  }
}

TEST_F(Serve, IdleConnectionsDoNotDelayOthers) {
  serve();
  std::vector<RawPeer> idle;
  for (int i = 0; i < 50; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(idle.back().readFrame());
  }
  // The client's own 4-second limit would fail it if the idle ones held the server up.
  const DeckReply reply =
      await(clients.executor(), net::sendRequest("127.0.0.1", key, DeckRequest{.action = "stop"}, port()));
  EXPECT_EQ(reply.message, "did stop -");
}

}  // namespace
}  // namespace quillmote::testing
