// The controller on the real listener: pairing and one real exchange, a port that is taken, and exchanges
// that outlive stop() and the controller itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "companion_test_support.hpp"
#include "net/request_client.hpp"
#include "tests/unit/net/loopback.hpp"
#include "wire/pairing_code.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;
using testing::RawPeer;

// A client of its own, so that the controller's runtime serves and this one only asks.
class Tablet {
 public:
  // limitSeconds: the tablet's own wait; a longer one than its usual 4.0 s sees the companion's limit.
  std::future<DeckReply> send(const Companion& companion, std::string action,
                              double limitSeconds = net::requestLimitSeconds) {
    const auto key = keyFromText(companion.key().toStdString());
    EXPECT_TRUE(key.has_value());
    return asio::co_spawn(runtime_.executor(),
                          net::sendRequest("127.0.0.1", key.value_or(PairingKey{}),
                                           DeckRequest{std::move(action)}, port_, limitSeconds),
                          asio::use_future);
  }
  void aimAt(std::uint16_t port) { port_ = port; }

 private:
  Runtime runtime_{1};
  std::uint16_t port_ = 0;
};

bool becomesReady(Rig& rig) {
  return waitUntil([&] { return rig.companion().running() || rig.companion().key().isEmpty(); }) &&
         rig.companion().running();
}

TEST(CompanionExchange, FirstStartPassesStartingThenReadyAndServesAPairedTablet) {
  Rig rig(Rig::Listener::real);
  rig.companion().start();
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  EXPECT_EQ(rig.statesSeen(), (std::vector<std::string>{"Starting…", "Ready to pair"}));
  ASSERT_NE(rig.companion().listeningPort(), 0);

  Tablet tablet;
  tablet.aimAt(rig.companion().listeningPort());
  auto reply = tablet.send(rig.companion(), "unknownAction");
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  const DeckReply answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.message, "This command is unavailable.");
}

TEST(CompanionExchange, PortInUseShowsTheSystemsTextAndALaterStartSucceedsOnceItIsFree) {
  asio::io_context io;
  auto blocker =
      std::make_optional<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  const auto port = blocker->local_endpoint().port();
  Rig rig(Rig::Listener::real, true, port);

  rig.companion().start();
  const auto inUse = std::make_error_code(std::errc::address_in_use).message();
  ASSERT_TRUE(waitUntil([&] { return rig.companion().state() != startingText; }));
  EXPECT_EQ(rig.companion().state().toStdString(), inUse);
  EXPECT_FALSE(rig.companion().running());
  EXPECT_TRUE(rig.companion().key().isEmpty());

  // Still taken: the same outcome again, from the beginning.
  rig.companion().start();
  ASSERT_TRUE(waitUntil([&] { return rig.companion().state() != startingText; }));
  EXPECT_EQ(rig.companion().state().toStdString(), inUse);

  blocker.reset();
  rig.companion().start();
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  EXPECT_EQ(rig.companion().listeningPort(), port);
  EXPECT_EQ(rig.keychain.adds(), 1);
}

TEST(CompanionExchange, ExchangeUnderWayGetsItsReplyAfterStopAndAfterTheControllerIsGone) {
  for (const bool dropController : {false, true}) {
    SCOPED_TRACE(dropController ? "controller destroyed" : "stopped");
    Rig rig(Rig::Listener::real);
    // A Resolve that never comes to the front keeps a key press busy for its ten activation pauses.
    rig.apps.setRunning(4242);
    rig.apps.setActiveAfterChecks(std::nullopt);
    rig.companion().start();
    ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
    const auto port = rig.companion().listeningPort();

    Tablet tablet;
    tablet.aimAt(port);
    auto reply = tablet.send(rig.companion(), "play");
    ASSERT_TRUE(waitUntil([&] { return rig.apps.firstCalls() == 1; }));  // read, and under way
    rig.companion().stop();
    EXPECT_EQ(rig.companion().state(), stoppedText);
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());
    if (dropController) rig.dropCompanion();

    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    const DeckReply answer = reply.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.message, "Open DaVinci Resolve and bring it to the front on this computer.");
    EXPECT_EQ(rig.apps.activated(), std::vector<pid_t>{4242});

    // The listener itself is gone: the port stops taking connections.
    EXPECT_TRUE(waitUntil([port] {
      asio::io_context io;
      asio::ip::tcp::socket probe(io);
      std::error_code error;
      probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
      return static_cast<bool>(error);
    })) << "port "
        << port << " still accepts";
  }
}

// A request that would never finish (the desktop stands still) holds a stop for a second at most: then its
// tablet is told the companion closed the connection, long before the 5.0 s limit would have, and nothing is
// carried out for it once the desktop goes on.
TEST(CompanionExchange, StopWaitsASecondAtMostForAStuckRequestThenClosesIt) {
  Rig rig(Rig::Listener::real);
  std::promise<void> thaw;
  rig.apps.holdUntil(thaw.get_future().share());
  rig.apps.setRunning(4242);
  rig.apps.setActive(true);
  rig.companion().start();
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  Tablet tablet;
  tablet.aimAt(rig.companion().listeningPort());
  auto stuck = tablet.send(rig.companion(), "play", 20.0);
  ASSERT_TRUE(waitUntil([&] { return rig.apps.firstCalls() == 1; }));
  const auto stopping = std::chrono::steady_clock::now();
  rig.companion().stop();
  EXPECT_GE(std::chrono::steady_clock::now() - stopping, 900ms) << "the stop did not wait for the request";
  ASSERT_EQ(stuck.wait_for(2s), std::future_status::ready) << "the stuck connection was not closed";
  try {
    (void)stuck.get();
    ADD_FAILURE() << "the stuck request was answered";
  } catch (const WireError& error) {
    EXPECT_EQ(error.message(), "The companion closed the connection.");
  }
  // The desktop goes on well before the request's own 5.0 s: its key still never goes.
  thaw.set_value();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(rig.keys.posted().empty()) << "the key of the connection the stop closed was sent after all";
  EXPECT_EQ(rig.keys.calls(), 0);
}

// The Resolve script is kept between scripted requests; Stop ends it with the listener.
TEST(CompanionExchange, StopEndsTheKeptResolveScript) {
  Rig rig(Rig::Listener::real, true, 0,
          ScriptLocation{.script = std::string(QUILLMOTE_TEST_SCRIPTS) + "/served.py"});
  rig.companion().start();
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  Tablet tablet;
  tablet.aimAt(rig.companion().listeningPort());
  auto reply = tablet.send(rig.companion(), "status");
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  const DeckReply answer = reply.get();
  ASSERT_TRUE(answer.ok) << answer.message;
  const pid_t script = std::stoi(answer.message);  // "<pid> <count>"
  ASSERT_EQ(::kill(script, 0), 0) << "the script was not kept";

  rig.companion().stop();
  EXPECT_TRUE(waitUntil([script] { return ::kill(script, 0) != 0; })) << "the script outlived Stop";
}

// A frozen desktop holds only the desktop: other tablets still get their challenge at once, and a connection
// whose request waits for the desktop is closed by its 5-second limit all the same. The late reply goes
// nowhere.
// The desktop stands still past a request's time limit: other tablets still get their challenges, the
// waiting tablet is told the companion closed the connection, and once the desktop goes on, its key is never
// sent: a retry posts exactly one.
TEST(CompanionExchange, FrozenDesktopHoldsUpNoChallengeAndNoTimeLimitAndActsNotLate) {
  Rig rig(Rig::Listener::real);
  std::promise<void> thaw;
  rig.apps.holdUntil(thaw.get_future().share());
  rig.apps.setRunning(4242);
  rig.apps.setActive(true);
  rig.companion().start();
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  const auto port = rig.companion().listeningPort();

  Tablet tablet;
  tablet.aimAt(port);
  auto stuck = tablet.send(rig.companion(), "play", 20.0);
  ASSERT_TRUE(waitUntil([&] { return rig.apps.firstCalls() > 0; }))
      << "the request never reached the desktop";

  // Generous limits: only a companion whose network thread waits for the desktop misses them.
  for (int i = 0; i < 3; ++i) {
    RawPeer other(port);
    EXPECT_TRUE(other.readExactly(34, 4s))
        << "connection " << i << " got no challenge while the desktop was stuck";
  }
  ASSERT_EQ(stuck.wait_for(15s), std::future_status::ready) << "the stuck connection outlived its time limit";
  try {
    (void)stuck.get();
    ADD_FAILURE() << "the stuck request was answered";
  } catch (const WireError& error) {
    EXPECT_EQ(error.message(), "The companion closed the connection.");
  }
  thaw.set_value();
  auto retry = tablet.send(rig.companion(), "play");
  ASSERT_EQ(retry.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(retry.get().ok);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.keys.posted().size(), 1U) << "the key of the closed connection was sent after all";
}

}  // namespace
}  // namespace quillmote::test
