// What the companion's side of an exchange tells its contact observer: who sent a request and whether it
// opened, on the connection's own thread, while the peer still learns nothing it did not learn before.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "wire/aes_gcm.hpp"
#include "wire/seal.hpp"

namespace quillmote::testing {
namespace {

// Connects a raw peer to a served listener, sends one request payload per table row, and compares
// what the contact observer was told with what the peer saw on the wire. The observer's calls
// arrive on network threads, so Recorder copies them into Told records under a mutex and the test
// reads them after the listener is gone. Each row sets both sides of the expectation: the outcome
// told, if any, and whether a reply comes back.
struct Told {
  std::string peer;
  ContactOutcome outcome;
  std::string action;
  std::string tablet;
  std::thread::id thread;
};

// Records every call, from whichever thread makes it.
class Recorder {
 public:
  std::shared_ptr<const ContactObserver> observer() {
    // Captures this, so the Recorder must outlive every listener that holds the observer. The
    // string views are copied into strings because the record is kept after the call returns.
    return std::make_shared<const ContactObserver>([this](const asio::ip::address& peer,
                                                          ContactOutcome outcome, std::string_view action,
                                                          std::string_view tablet) {
      const std::lock_guard lock(mutex_);
      told_.push_back(
          {peer.to_string(), outcome, std::string(action), std::string(tablet), std::this_thread::get_id()});
    });
  }
  std::vector<Told> told() {
    const std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::mutex mutex_;
  std::vector<Told> told_;
};

const PairingKey servedKey = keyOf(1);

// A payload sealed with the right key and challenge whose plaintext is not a request's JSON.
Bytes sealedNonsense(ByteView challenge) {
  const std::string text = "not json";
  // The seal adds 28 bytes to the plaintext, a 12-byte nonce and a 16-byte tag: the 8 characters
  // here become 36 bytes.
  Bytes sealed(text.size() + 28);
  const std::uint8_t direction = 0x00;
  // The challenge followed by the direction byte has to match what the server authenticates.
  // Otherwise the payload would count as wrongKey and never reach the JSON step.
  const std::array<ByteView, 2> aad = {challenge, ByteView(&direction, 1)};
  const Wire::GcmNonce nonce{7};
  Wire::gcmSeal(sealed, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), servedKey,
                nonce, aad);
  return sealed;
}

struct Case {
  const char* name;
  const char* host;                        // the peer connects from (and to) this loopback address
  Bytes (*request)(ByteView challenge);    // the request frame's payload; null: the peer hangs up
  std::optional<ContactOutcome> expected;  // nothing: the observer is not called
  const char* expectedPeer;
  bool replied;
};

const Case cases[] = {
    {"OpenedOverIpv4ReadsAsIpv4", "127.0.0.1",
     [](ByteView challenge) {
       return Wire::seal(DeckRequest{.action = "ripple"}, servedKey, challenge, SealDirection::request);
     },
     ContactOutcome::opened, "127.0.0.1", true},
    {"OpenedOverIpv6", "::1",
     [](ByteView challenge) {
       return Wire::seal(DeckRequest{.action = "ripple"}, servedKey, challenge, SealDirection::request);
     },
     ContactOutcome::opened, "::1", true},
    {"AnotherKeyIsToldAndClosedWithoutAWord", "127.0.0.1",
     [](ByteView challenge) {
       // Sealed correctly for this challenge and direction, so only the key differs.
       return Wire::seal(DeckRequest{.action = "ripple"}, keyOf(9), challenge, SealDirection::request);
     },
     ContactOutcome::wrongKey, "127.0.0.1", false},
    {"AShortPayloadDidNotOpenEither", "127.0.0.1", [](ByteView) { return Bytes(5, 0xAB); },
     ContactOutcome::wrongKey, "127.0.0.1", false},
    {"OpenedButNotARequestIsNotTold", "127.0.0.1", sealedNonsense, std::nullopt, "", false},
    {"NoRequestIsNotTold", "127.0.0.1", nullptr, std::nullopt, "", false},
};

class ServeContact : public ::testing::TestWithParam<Case> {};

TEST_P(ServeContact, TellsWhatTheRequestCameTo) {
  const Case& c = GetParam();
  if (std::string(c.host) == "::1" && !ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Runtime runtime{2};
  // Declared outside the block below, so it is still alive while the listener shuts down.
  Recorder recorder;
  {
    // The block ends the listener before the records are read, so a call made late in the exchange
    // is still counted.
    ServedListener served(runtime, servedKey, echoHandler(), 60.0, 0, recorder.observer());
    RawPeer peer(served.port(), c.host);
    const auto challenge = peer.readFrame();
    ASSERT_TRUE(challenge);
    if (c.request != nullptr) {
      peer.write(rawFrame(c.request(*challenge)));
    } else {
      // Closes only the sending half, so the peer can still watch how the server ends the
      // connection.
      peer.shutdownSending();
    }
    if (c.replied) {
      const auto reply = peer.readFrame();
      ASSERT_TRUE(reply);
      EXPECT_TRUE(Wire::open<DeckReply>(*reply, servedKey, *challenge, SealDirection::reply).ok);
    }
    const auto ending = peer.waitForEnd();
    EXPECT_NE(ending.end, RawPeer::End::stillOpen);
    // In the replied cases the reply has already been read, so zero here also means that nothing
    // follows it.
    EXPECT_EQ(ending.bytesBefore, 0U) << "a request that does not open gets no answer at all";
  }
  const auto told = recorder.told();
  if (!c.expected) {
    // The message is evaluated only when the check fails, which is when told has a front element.
    EXPECT_TRUE(told.empty()) << told.front().peer;
    return;
  }
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].peer, c.expectedPeer);
  EXPECT_EQ(told[0].outcome, *c.expected);
  // The action is known only once the request has opened; for wrongKey the observer must get an
  // empty one.
  EXPECT_EQ(told[0].action, *c.expected == ContactOutcome::opened ? "ripple" : "");
  EXPECT_NE(told[0].thread, std::this_thread::get_id()) << "told on the connection's network thread";
}

INSTANTIATE_TEST_SUITE_P(Requests, ServeContact, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the table's names have no spaces.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillmote::testing
