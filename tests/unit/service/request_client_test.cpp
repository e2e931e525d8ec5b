// The tablet's side of an exchange against fake companions and the real one.
#include "service/request_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/system_error.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "loopback.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::testing {
namespace {

// One value for each way a call can end: a reply, three kinds of WireError, a JSON exception for a
// record that opened but does not fit, and an asio error for the connection itself.
enum class Outcome { reply, closed, invalid, key, json, network };

// What a call ended with, so that a table can say what it expects.
Outcome outcomeOf(const std::function<DeckReply()>& call, std::error_code* network = nullptr) {
  try {
    call();
    return Outcome::reply;
  } catch (const WireError& error) {
    switch (error.which()) {
      case WireError::closed:
        return Outcome::closed;
      case WireError::invalid:
        return Outcome::invalid;
      case WireError::key:
        return Outcome::key;
      case WireError::timeout:
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        ADD_FAILURE() << "the client never raises timeout";
        return Outcome::network;
    }
  } catch (const nlohmann::json::exception&) {
    return Outcome::json;
  } catch (const asio::system_error& error) {
    if (network != nullptr) {
      *network = error.code();
    }
    return Outcome::network;
  }
  // Reached only when which() gives a value that the switch does not list. Exceptions of other
  // types are not caught and fail the test by themselves.
  return Outcome::network;
}

// Shared by the client and the fake companions; the cases about a wrong key seal with keyOf(99) or
// listen with keyOf(30) instead.
const PairingKey clientKey = keyOf(20);

// A fake companion that runs script on the one connection it accepts, on a thread of its own.
class FakeCompanion {
 public:
  using Script = std::function<void(RawPeer& peer)>;
  explicit FakeCompanion(Script script)
      : thread_([this, script = std::move(script)] {
          // Blocks until the client connects. On failure the script does not run, so its
          // expectations are not checked either.
          const int fd = server_.accept();
          if (fd < 0) {
            return;
          }
          RawPeer peer = RawPeer::adopt(fd);
          // The peer lives until the script returns, so a script that simply ends is what the
          // client sees as a close.
          script(peer);
        }) {}
  // Waits for the script, so each script must come to an end by itself; otherwise the test hangs
  // here.
  ~FakeCompanion() { thread_.join(); }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  // Must stay above thread_: members are initialised in order, and the thread uses the server as
  // soon as it starts.
  RawServer server_;
  std::thread thread_;
};

Bytes freshChallenge() {
  // The same 32 bytes at each call, so a script can send the challenge, open the request and seal
  // the reply against it without keeping a copy.
  return Bytes(32, 0x5A);
}

// Takes the request the client sends for challenge, failing the test if it does not open.
void takeRequest(RawPeer& peer, const Bytes& challenge) {
  const auto sealed = peer.readFrame();
  // Inside a helper this returns from the helper only; the script goes on with its next step.
  ASSERT_TRUE(sealed);
  // Opening succeeds only with the same key, challenge and direction the client sealed with. The
  // action is fixed too, so callers must send "status".
  EXPECT_EQ(Wire::open<DeckRequest>(*sealed, clientKey, challenge, SealDirection::request).action, "status");
}

TEST(SendRequest, FailsAsTheCompanionMisbehaves) {
  struct Case {
    const char* name;
    FakeCompanion::Script script;
    Outcome expected;
  };
  const Case cases[] = {
      {"a 16-byte challenge",
       [](RawPeer& peer) {
         peer.write(rawFrame(Bytes(16, 1)));
         EXPECT_EQ(peer.waitForEnd().bytesBefore, 0U) << "nothing may be sent after a bad challenge";
       },
       Outcome::invalid},
      {"a challenge frame of length 0",
       [](RawPeer& peer) {
         peer.write(Bytes{0, 0});
       },
       Outcome::invalid},
      {"a close inside the challenge",
       [](RawPeer& peer) {
         // The first two bytes are the length, high byte first: 0x0020 announces 32 bytes, of
         // which three arrive.
         peer.write(Bytes{0x00, 0x20, 1, 2, 3});
       },
       Outcome::closed},
      {"a close after the challenge",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         // The request is read before the close on purpose: closing a TCP socket with unread data
         // sends a reset, which the client could report as a network error instead of closed.
         takeRequest(peer, freshChallenge());
       },
       Outcome::closed},
      {"a reply cut short",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // Announces 0x0040, or 64 bytes, and sends three.
         peer.write(Bytes{0x00, 0x40, 1, 2, 3});
       },
       Outcome::closed},
      {"a reply under another key",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         peer.write(rawFrame(Wire::seal(DeckReply{.ok = true, .message = "m"}, keyOf(99), freshChallenge(),
                                        SealDirection::reply)));
       },
       Outcome::key},
      {"a reply sealed as a request",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // Key and challenge are right and only the direction differs, so this shows that a
         // request cannot be passed back as a reply.
         peer.write(rawFrame(Wire::seal(DeckReply{.ok = true, .message = "m"}, clientKey, freshChallenge(),
                                        SealDirection::request)));
       },
       Outcome::key},
      {"a reply that is not a reply record",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // The seal is right in each respect, so opening works and the failure comes only when the
         // record's fields are read.
         peer.write(rawFrame(
             Wire::seal(DeckRequest{.action = "x"}, clientKey, freshChallenge(), SealDirection::reply)));
       },
       Outcome::json},
      {"a silent companion", [](RawPeer& peer) { peer.waitForEnd(); }, Outcome::network},
      {"a good reply",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         peer.write(rawFrame(Wire::seal(DeckReply{.ok = true, .message = "fine"}, clientKey, freshChallenge(),
                                        SealDirection::reply)));
         EXPECT_NE(peer.waitForEnd().end, RawPeer::End::stillOpen) << "the client must close its side";
       },
       Outcome::reply},
  };
  Runtime client(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new companion and port for each case. It is destroyed at the end of the pass, which joins
    // its thread before the next case starts.
    FakeCompanion companion(c.script);
    const auto port = companion.port();
    std::error_code network;
    EXPECT_EQ(outcomeOf(
                  [&] {
                    // The half-second limit keeps the silent case short; the other cases end well
                    // before it.
                    return await(client.executor(),
                                 Wire::sendRequest("127.0.0.1", clientKey, DeckRequest{.action = "status"},
                                                   port, 0.5));
                  },
                  &network),
              c.expected)
        << network.message();
  }
}

TEST(SendRequest, SilentCompanionFailsWithTheNetworkErrorAtFourSeconds) {
  Runtime client(1);
  // The companion holds the connection open for far longer than the client's default limit, so it
  // is the client that gives up.
  FakeCompanion companion([](RawPeer& peer) { peer.waitForEnd(30s); });
  const auto start = std::chrono::steady_clock::now();
  std::error_code network;
  const auto port = companion.port();
  EXPECT_EQ(outcomeOf(
                [&] {
                  return await(client.executor(), Wire::sendRequest("127.0.0.1", clientKey,
                                                                    DeckRequest{.action = "status"}, port));
                },
                &network),
            Outcome::network);
  // The time limit shows as a cancelled operation, not as WireError::timeout, which outcomeOf
  // treats as a failure.
  EXPECT_EQ(network, asio::error::operation_aborted) << network.message();
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  // Only a lower bound, a little under four seconds: a slow machine may take longer without
  // failing the test.
  EXPECT_GE(waited.count(), 3.6);
}

TEST(SendRequest, RefusedConnectionIsTheNetworkError) {
  std::uint16_t port = 0;
  {
    RawServer closedSoon;  // a port that nothing listens on once this is gone
    // The port is taken from a server that really had it and is then released, so it is very
    // likely free when the client tries it.
    port = closedSoon.port();
  }
  Runtime client(1);
  std::error_code network;
  EXPECT_EQ(outcomeOf(
                [&] {
                  return await(client.executor(), Wire::sendRequest("127.0.0.1", clientKey,
                                                                    DeckRequest{.action = "play"}, port));
                },
                &network),
            Outcome::network);
  EXPECT_EQ(network, asio::error::connection_refused) << network.message();
}

TEST(SendRequest, CompanionWithAnotherKeyClosesWithoutReply) {
  Runtime runtime(2);
  Runtime client(1);
  // The listener holds another key, so it cannot open the request. The client learns no more than
  // that the connection closed.
  ServedListener served(runtime, keyOf(30), echoHandler(), 30.0);
  EXPECT_EQ(outcomeOf([&] {
              return await(
                  client.executor(),
                  Wire::sendRequest("127.0.0.1", clientKey, DeckRequest{.action = "play"}, served.port()));
            }),
            Outcome::closed);
}

TEST(SendRequest, ReachesTheCompanionByNameAndAddress) {
  Runtime runtime(2);
  Runtime client(1);
  ServedListener served(runtime, clientKey, echoHandler(), 30.0);
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    // A machine without an IPv6 loopback cannot serve this address, so it is passed over there
    // instead of failing.
    if (std::string_view(host) == "::1" && !ipv6Loopback()) {
      continue;
    }
    // The negative value shows that the sign survives the way there; the handler puts action and
    // value into its message.
    const DeckReply reply =
        await(client.executor(),
              Wire::sendRequest(host, clientKey, DeckRequest{.action = "mark", .value = -2}, served.port()));
    EXPECT_EQ(reply.message, "did mark -2");
  }
}

}  // namespace
}  // namespace quillmote::testing
