// The tablet's side of an exchange against fake companions and the real one.
#include "net/request_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/system_error.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "loopback.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::testing {
namespace {

// Runs the client's sendRequest over loopback and reduces however it ends to one Outcome that a
// test can compare. Scripted companions accept a single connection on a thread of their own, while
// callAlone drives the client on the test's thread with a private io_context, so it can also tell
// whether the call left work behind. Other tests use a served listener, or await the call on a
// separate runtime. The two sides share a key and, in the scripts, a fixed challenge. A companion
// has to be built before the call, because the call needs its port.
enum class Outcome { reply, closed, invalid, key, json, network };

// What a call ended with, so that a table can say what it expects.
Outcome outcomeOf(const std::exception_ptr& failure, std::error_code* network = nullptr) {
  // A null pointer is how co_spawn's completion reports a call that returned normally.
  if (!failure) {
    return Outcome::reply;
  }
  // An exception_ptr can't be inspected directly, so it is thrown again and sorted by type. A type
  // that none of the handlers names passes through to the caller.
  try {
    std::rethrow_exception(failure);
  } catch (const WireError& error) {
    switch (error.which()) {
      case WireError::closed:
        return Outcome::closed;
      case WireError::invalid:
        return Outcome::invalid;
      case WireError::key:
        return Outcome::key;
      case WireError::timeout:
        ADD_FAILURE() << "the client never raises timeout";
        return Outcome::network;
    }
  } catch (const nlohmann::json::exception&) {
    return Outcome::json;
  } catch (const asio::system_error& error) {
    // Outcome::network covers a refused connection, a failed lookup and an expired limit alike, so
    // the code is handed out for tests that must tell them apart.
    if (network != nullptr) {
      *network = error.code();
    }
    return Outcome::network;
  }
  return Outcome::network;
}

// Drops the reply itself: a call that returns counts as Outcome::reply whatever its message says.
Outcome outcomeOf(const std::function<DeckReply()>& call, std::error_code* network = nullptr) {
  try {
    call();
    return outcomeOf(std::exception_ptr{}, network);
  } catch (...) {
    return outcomeOf(std::current_exception(), network);
  }
}

const PairingKey clientKey = keyOf(20);

// One call on a context of its own, run as `quillmote send` runs it: until the context has nothing left to
// do.
struct AloneCall {
  Outcome outcome = Outcome::network;
  std::error_code network;
  bool finished = false;       // the call completed
  bool contextRanDry = false;  // and left nothing behind that kept the context busy
  std::chrono::duration<double> took{};
};

// The limit is the client's own. The 15 s given to the context below is a separate, outer bound,
// so a call that neither finishes nor reaches its limit by then comes back with finished still
// false.
AloneCall callAlone(const std::string& host, std::uint16_t port, double limit,
                    net::HostLookup lookup = net::lookUpHost, std::string action = "status") {
  asio::io_context io(1);
  AloneCall result;
  std::exception_ptr failure;
  const auto start = std::chrono::steady_clock::now();
  // This only queues the coroutine. It runs inside run_for on this same thread, so the completion
  // lambda can write to the locals by reference without a lock.
  asio::co_spawn(io,
                 net::sendRequest(host, clientKey, DeckRequest{.action = std::move(action)}, port, limit,
                                  std::move(lookup)),
                 [&](std::exception_ptr error, DeckReply) {
                   failure = error;
                   result.finished = true;
                 });
  // Far less than the limit of the calls that must end on their own, far more than a loopback exchange takes.
  io.run_for(15s);
  // run_for returns early once the context has no work, so this is the real length of the
  // exchange, or about 15 s when something kept the context busy.
  result.took = std::chrono::steady_clock::now() - start;
  // stopped() is true when run_for ran out of work and false when its time ran out first.
  result.contextRanDry = io.stopped();
  // For an unfinished call, failure is still null and this yields Outcome::reply, so check
  // finished before relying on outcome.
  result.outcome = outcomeOf(failure, &result.network);
  return result;
}

// A fake companion that runs script on the one connection it accepts, on a thread of its own.
class FakeCompanion {
 public:
  using Script = std::function<void(RawPeer& peer)>;
  explicit FakeCompanion(Script script)
      : thread_([this, script = std::move(script)] {
          // Blocks until the client connects. With no connection to adopt, the thread ends without
          // running the script, which lets the destructor's join return.
          const int fd = server_.accept();
          if (fd < 0) {
            return;
          }
          RawPeer peer = RawPeer::adopt(fd);
          script(peer);
        }) {}
  // Waits for the script to return, so a script must not wait without bound for something that
  // happens after the companion's scope.
  ~FakeCompanion() { thread_.join(); }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  // Declared before thread_ so that it is constructed first: the thread uses it as soon as it
  // starts.
  RawServer server_;
  std::thread thread_;
};

// The bytes are fixed so that a script can send the challenge and later seal or open against an
// equal one without passing it along.
Bytes freshChallenge() {
  return Bytes(32, 0x5A);
}

// Takes the request the client sends for challenge, failing the test if it does not open.
void takeRequest(RawPeer& peer, const Bytes& challenge) {
  const auto sealed = peer.readFrame();
  // A failed ASSERT leaves only this helper; the script that called it carries on.
  ASSERT_TRUE(sealed);
  EXPECT_EQ(Wire::open<DeckRequest>(*sealed, clientKey, challenge, SealDirection::request).action, "status");
}

TEST(SendRequest, FailsAsTheCompanionMisbehaves) {
  // Every call but the silent one must end the moment its exchange does, long before its 30-s limit, and
  // leave its context nothing to wait for.
  struct Case {
    const char* name;
    FakeCompanion::Script script;
    Outcome expected;
    // Longer than callAlone's 15 s, so a call that ends only by its limit shows up as unfinished
    // instead of passing late.
    double limit = 30.0;
  };
  const Case cases[] = {
      {"a 16-byte challenge",
       [](RawPeer& peer) {
         // The frame itself is well formed; only the challenge's size is wrong, 16 bytes where 32
         // are expected.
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
         // The prefix 0x0020 announces 32 bytes and three follow, so the end of the stream falls
         // inside the frame and counts as closed, not invalid.
         peer.write(Bytes{0x00, 0x20, 1, 2, 3});
       },
       Outcome::closed},
      {"a close after the challenge",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         // Reading the request first means that the close comes after the client has sent it,
         // while it is waiting for the reply.
         takeRequest(peer, freshChallenge());
       },
       Outcome::closed},
      {"a reply cut short",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // 0x0040 announces 64 bytes, of which three arrive.
         peer.write(Bytes{0x00, 0x40, 1, 2, 3});
       },
       Outcome::closed},
      {"a reply under another key",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // Challenge and direction are right, so the key is the only thing that can keep this
         // reply from opening.
         peer.write(rawFrame(Wire::seal(DeckReply{.ok = true, .message = "m"}, keyOf(99), freshChallenge(),
                                        SealDirection::reply)));
       },
       Outcome::key},
      {"a reply sealed as a request",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // The key is right here; the direction is part of what the seal authenticates, so the
         // mismatch is reported as a key failure too.
         peer.write(rawFrame(Wire::seal(DeckReply{.ok = true, .message = "m"}, clientKey, freshChallenge(),
                                        SealDirection::request)));
       },
       Outcome::key},
      {"a reply that is not a reply record",
       [](RawPeer& peer) {
         peer.write(rawFrame(freshChallenge()));
         takeRequest(peer, freshChallenge());
         // This one opens correctly, which moves the failure on to reading the JSON as a
         // DeckReply.
         peer.write(rawFrame(
             Wire::seal(DeckRequest{.action = "x"}, clientKey, freshChallenge(), SealDirection::reply)));
       },
       Outcome::json},
      {"a silent companion", [](RawPeer& peer) { peer.waitForEnd(); }, Outcome::network, 0.5},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new companion for each case, since it accepts just one connection. Its destructor joins
    // the script before the next case starts.
    FakeCompanion companion(c.script);
    const AloneCall call = callAlone("127.0.0.1", companion.port(), c.limit);
    ASSERT_TRUE(call.finished) << "still running after " << call.took.count() << " s";
    EXPECT_TRUE(call.contextRanDry) << "the call left its context busy until " << call.took.count() << " s";
    EXPECT_EQ(call.outcome, c.expected) << call.network.message();
  }
}

// Leaves out the limit argument to test sendRequest's default, which callAlone would override.
TEST(SendRequest, SilentCompanionFailsWithTheNetworkErrorAtFourSeconds) {
  Runtime client(1);
  // The companion waits up to 30 s, well past the client's limit, so the client is the one that
  // gives up.
  FakeCompanion companion([](RawPeer& peer) { peer.waitForEnd(30s); });
  const auto start = std::chrono::steady_clock::now();
  std::error_code network;
  const auto port = companion.port();
  EXPECT_EQ(outcomeOf(
                [&] {
                  return await(client.executor(), net::sendRequest("127.0.0.1", clientKey,
                                                                   DeckRequest{.action = "status"}, port));
                },
                &network),
            Outcome::network);
  EXPECT_EQ(network, asio::error::operation_aborted) << network.message();
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  // 3.6 s is the 4 s limit less a tenth, which leaves room for timer inaccuracy.
  EXPECT_GE(waited.count(), 3.6);
}

TEST(SendRequest, RefusedConnectionIsTheNetworkErrorAtOnce) {
  std::uint16_t port = 0;
  {
    RawServer closedSoon;  // a port that nothing listens on once this is gone
    port = closedSoon.port();
  }
  const AloneCall call = callAlone("127.0.0.1", port, 30.0);
  ASSERT_TRUE(call.finished);
  EXPECT_TRUE(call.contextRanDry) << "the call left its context busy until " << call.took.count() << " s";
  EXPECT_EQ(call.outcome, Outcome::network);
  EXPECT_EQ(call.network, asio::error::connection_refused) << call.network.message();
}

// The system's resolver cannot be interrupted: a lookup that hangs (a .local name of a machine that is away)
// still ends the call at its limit, and the lookup that answers afterwards is dropped.
TEST(SendRequest, HangingLookupEndsTheCallAtItsLimit) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<int> lookups{0};
  const AloneCall call =
      callAlone("away.local", 1, 0.3, [&lookups, released](const std::string& host, std::uint16_t) {
        EXPECT_EQ(host, "away.local");
        ++lookups;
        // Holds up whichever thread runs the lookup. The lambda keeps its own copy of the shared
        // future because it can still be waiting after callAlone has returned.
        released.wait();
        return net::HostAddresses{.error = asio::error::host_not_found, .endpoints = {}};
      });
  ASSERT_TRUE(call.finished) << "the call waited for the lookup";
  EXPECT_TRUE(call.contextRanDry);
  EXPECT_EQ(call.outcome, Outcome::network);
  EXPECT_EQ(call.network, asio::error::operation_aborted) << call.network.message();
  EXPECT_EQ(lookups.load(), 1);
  release->set_value();  // the late answer finds nobody waiting
}

TEST(SendRequest, LookupFailureIsItsErrorAndAddressesNeedNoLookup) {
  // Returns an error as well as failing the test, so a wrongly made lookup still ends the call.
  const auto noLookup = [](const std::string&, std::uint16_t) {
    ADD_FAILURE() << "an address was looked up";
    return net::HostAddresses{.error = asio::error::host_not_found, .endpoints = {}};
  };
  const auto unknown = [](const std::string&, std::uint16_t) {
    return net::HostAddresses{.error = asio::error::host_not_found, .endpoints = {}};
  };
  std::uint16_t port = 0;
  {
    RawServer closedSoon;
    port = closedSoon.port();
  }
  const AloneCall byAddress = callAlone("127.0.0.1", port, 30.0, noLookup);
  // A refused connection proves that the address was actually dialled.
  EXPECT_EQ(byAddress.network, asio::error::connection_refused) << byAddress.network.message();
  const AloneCall byName = callAlone("nowhere.example", port, 30.0, unknown);
  ASSERT_TRUE(byName.finished);
  EXPECT_TRUE(byName.contextRanDry);
  EXPECT_EQ(byName.network, asio::error::host_not_found) << byName.network.message();
}

TEST(SendRequest, RequestTooLargeToFrameFailsAtOnceWithNothingSent) {
  FakeCompanion companion([](RawPeer& peer) {
    peer.write(rawFrame(freshChallenge()));
    EXPECT_EQ(peer.waitForEnd().bytesBefore, 0U) << "a request that cannot be framed was sent";
  });
  // The action alone fills maxFramePayload, so the JSON around it and the seal's extra bytes push
  // the payload over the limit.
  const AloneCall call =
      callAlone("127.0.0.1", companion.port(), 30.0, net::lookUpHost, std::string(maxFramePayload, 'a'));
  ASSERT_TRUE(call.finished);
  EXPECT_TRUE(call.contextRanDry) << "the call left its context busy until " << call.took.count() << " s";
  EXPECT_EQ(call.outcome, Outcome::invalid);
}

TEST(SendRequest, CompanionWithAnotherKeyClosesWithoutReply) {
  Runtime runtime(2);
  // The listener holds keyOf(30) while callAlone seals with keyOf(20). Both limits are 30 s, so
  // neither can be what ends the call within 15 s.
  ServedListener served(runtime, keyOf(30), echoHandler(), 30.0);
  const AloneCall call = callAlone("127.0.0.1", served.port(), 30.0);
  ASSERT_TRUE(call.finished);
  EXPECT_TRUE(call.contextRanDry) << "the call left its context busy until " << call.took.count() << " s";
  // The client sees a plain close and not Outcome::key, because no reply arrives that it could
  // fail to open.
  EXPECT_EQ(call.outcome, Outcome::closed);
}

TEST(SendRequest, ReachesTheCompanionByNameAndAddress) {
  Runtime runtime(2);
  Runtime client(1);
  ServedListener served(runtime, clientKey, echoHandler(), 30.0);
  // "localhost" goes through the name lookup, while the other two are addresses and skip it.
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    if (std::string_view(host) == "::1" && !ipv6Loopback()) {
      continue;
    }
    const DeckReply reply =
        await(client.executor(),
              net::sendRequest(host, clientKey, DeckRequest{.action = "mark", .value = -2}, served.port()));
    EXPECT_EQ(reply.message, "did mark -2");
  }
}

}  // namespace
}  // namespace quillmote::testing
