// Which tablet's key opens a request: the key that last opened one from the same address first, then the
// others in their order, a removed tablet never; and, through serve, the reply sealed with the key that
// opened, the observer told which tablet it was, and a swap of the set that cuts one tablet off while
// another's exchange goes on.
#include "net/tablet_keys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "wire/aes_gcm.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::testing {
namespace {

// Requests sealed and opened without a connection share these bytes. The length is the 32 that
// Tablet::finish demands of a challenge read from the listener.
const Bytes challenge(32, 0x5C);
// Nothing connects to this address or the next. They serve as the keys under which LastOpened
// notes a tablet.
const asio::ip::address peer = asio::ip::make_address("192.168.1.23");
const asio::ip::address otherPeer = asio::ip::make_address("192.168.1.24");

// Ids count from 0 while most fills below count from 1, so in fillsFrom(1, 32) the key with fill
// 32 belongs to tablet-31.
std::string idOf(std::size_t index) {
  return "tablet-" + std::to_string(index);
}

// A set whose tablet i is idOf(i) with keyOf(fills[i]).
std::shared_ptr<const net::TabletKeys> setOf(const std::vector<int>& fills,
                                             std::shared_ptr<net::LastOpened> lastOpened) {
  std::vector<net::TabletKey> keys;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    PairingKey key = keyOf(static_cast<std::uint8_t>(fills[i]));
    keys.push_back({idOf(i), shareKey(key)});
  }
  // The caller keeps its own handle on lastOpened, so a test can note a tablet before opening and
  // read afterwards what the set noted.
  return std::make_shared<const net::TabletKeys>(std::move(keys), std::move(lastOpened));
}

// Consecutive fills are distinct, so at most one tablet of such a set can open a given request.
std::vector<int> fillsFrom(int first, int count) {
  std::vector<int> fills;
  for (int i = 0; i < count; ++i) fills.push_back(first + i);
  return fills;
}

// The seal is bound to drawn and to the request direction: a request made for one challenge does
// not open under another, so the same challenge must be handed to the opener.
Bytes requestUnder(int fill, ByteView drawn, const std::string& action = "play") {
  return Wire::seal(DeckRequest{.action = action}, keyOf(static_cast<std::uint8_t>(fill)), drawn,
                    SealDirection::request);
}

struct OpenCase {
  const char* name;
  std::vector<int> set;               // the key fills of the set's tablets, in their order
  int sealedWith;                     // the key fill the request is sealed with
  std::optional<std::string> lastAt;  // the tablet the peer's address last opened with, noted before
  std::optional<std::string> opens;   // the tablet that opens it; nothing: refused
};

// The rows with repeated bytes show the order of trying, since either key would open. With {5, 1,
// 2, 3, 5, 4} and tablet-4 noted, tablet-0 would win by order alone, so tablet-4 opening proves
// the noted one goes first. Fills 1 to 33 put fill 33 at index 32, the thirty-third place, and its
// request is refused: a set keeps 32 tablets.
const OpenCase openCases[] = {
    {"OneKey", {1}, 1, std::nullopt, idOf(0)},
    {"RightKeyFirst", {1, 2, 3}, 1, std::nullopt, idOf(0)},
    {"RightKeyInTheMiddle", {1, 2, 3}, 2, std::nullopt, idOf(1)},
    {"RightKeyLastOfThirtyTwo", fillsFrom(1, 32), 32, std::nullopt, idOf(31)},
    {"NoKeyOpens", {1, 2, 3}, 9, std::nullopt, std::nullopt},
    {"NoKeyOfThirtyTwoOpens", fillsFrom(1, 32), 99, idOf(5), std::nullopt},
    {"AnEmptySetOpensNothing", {}, 1, std::nullopt, std::nullopt},
    {"ThirtyThreeGivenTheLastIsNotKept", fillsFrom(1, 33), 33, std::nullopt, std::nullopt},
    // Two tablets with the same bytes: the one tried first opens, which shows the order.
    {"SameBytesTheFirstInOrderOpens", {5, 5}, 5, std::nullopt, idOf(0)},
    {"SameBytesTheAddressesLastIsTriedFirst", {5, 5}, 5, idOf(1), idOf(1)},
    {"SameBytesTheAddressesLastAmongThirtyTwo", {5, 1, 2, 3, 5, 4}, 5, idOf(4), idOf(4)},
    {"TheAddressesLastRemovedTheOthersInOrder", {5, 5}, 5, std::string("removed"), idOf(0)},
    {"TheAddressesLastDoesNotOpenTheOthersAreTried", {1, 2, 3}, 3, idOf(0), idOf(2)},
};

// The fixture has no state. Each case builds its own LastOpened and set, so a note made by one row
// can't change the order in another.
class TabletKeysOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(TabletKeysOpen, OpensWithTheRightTabletAndNotesIt) {
  const OpenCase& c = GetParam();
  auto lastOpened = std::make_shared<net::LastOpened>();
  if (c.lastAt) lastOpened->note(peer, *c.lastAt);
  // The second address gets a note in each case, so that a note written under the wrong address
  // shows up in the last check.
  lastOpened->note(otherPeer, idOf(0));
  const auto keys = setOf(c.set, lastOpened);

  const auto opened = keys->open(requestUnder(c.sealedWith, challenge), challenge, peer);

  if (!c.opens) {
    // The message is evaluated only when the expectation fails, which is when opened holds a
    // value, so the dereference is valid there.
    EXPECT_FALSE(opened) << opened->tablet->id;
    // Comparing with lastAt covers both kinds of refusal: an address without a note still has
    // none, and one noted with tablet-5 still has tablet-5.
    EXPECT_EQ(lastOpened->tabletAt(peer), c.lastAt) << "a refused request notes nothing";
    return;
  }
  // An assertion, because the checks below dereference the optional.
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tablet->id, *c.opens);
  EXPECT_EQ(opened->request.action, "play");
  EXPECT_EQ(*opened->tablet->key, keyOf(static_cast<std::uint8_t>(c.sealedWith)));
  EXPECT_EQ(lastOpened->tabletAt(peer), *c.opens);
  EXPECT_EQ(lastOpened->tabletAt(otherPeer), idOf(0)) << "another address keeps its own";
}

// The names become part of the test names, so they must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(KeySets, TabletKeysOpen, ::testing::ValuesIn(openCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

// The text is sealed by hand because Wire::seal takes a message and would produce valid JSON. It
// uses the second tablet's key, so the first key fails, the second opens, and parsing then throws
// out of open instead of counting as a key that doesn't fit.
TEST(TabletKeys, APlaintextThatOpensButIsNoRequestThrowsAndNotesNothing) {
  auto lastOpened = std::make_shared<net::LastOpened>();
  const auto keys = setOf({1, 2}, lastOpened);
  const std::string text = "not json";
  // gcmSeal needs room for the text and for what the seal adds to it.
  Bytes sealed(text.size() + sealOverhead);
  // Together with the challenge this byte must match what open authenticates for a request. With
  // another value the seal itself would fail and the parser would never be reached.
  const std::uint8_t direction = 0x00;
  const ByteView aad[] = {challenge, ByteView(&direction, 1)};
  Wire::gcmSeal(sealed, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), keyOf(2),
                Wire::GcmNonce{9}, aad);
  EXPECT_THROW((void)keys->open(sealed, challenge, peer), nlohmann::json::exception);
  EXPECT_FALSE(lastOpened->tabletAt(peer));
}

TEST(LastOpened, KeepsTheLatestTabletPerAddressAndStartsAfreshPastItsBound) {
  net::LastOpened last;
  last.note(peer, "a");
  last.note(peer, "b");
  EXPECT_EQ(last.tabletAt(peer), "b");
  EXPECT_FALSE(last.tabletAt(otherPeer));
  // Starting at 1 adds bound - 1 addresses. With peer, noted above, that makes exactly bound, the
  // largest number kept.
  for (std::size_t i = 1; i < net::LastOpened::bound; ++i) {
    // The index is spread over the last two bytes to make each address different: 258 gives 1 and
    // 2.
    last.note(asio::ip::make_address_v6(asio::ip::address_v6::bytes_type{
                  0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i >> 8U),
                  static_cast<std::uint8_t>(i)}),
              "c");
  }
  EXPECT_EQ(last.tabletAt(peer), "b") << "within the bound every address is kept";
  // This is one address more than the bound. The earlier notes are dropped and the new one is
  // kept, as the next two checks show.
  last.note(otherPeer, "d");
  EXPECT_FALSE(last.tabletAt(peer)) << "past the bound it starts afresh";
  EXPECT_EQ(last.tabletAt(otherPeer), "d");
}

// Through serve: what the observer is told, and the replies.

struct Told {
  ContactOutcome outcome;
  // Owned copies, because the observer is handed string views that need not outlive its call.
  std::string action;
  std::string tablet;
};

// The listener calls the observer from the runtime's threads while the test reads from its own, so
// both sides take the mutex.
class Recorder {
 public:
  // The callback holds a plain pointer to this recorder, which must outlive every call of it.
  std::shared_ptr<const ContactObserver> observer() {
    return std::make_shared<const ContactObserver>([this](const asio::ip::address&, ContactOutcome outcome,
                                                          std::string_view action, std::string_view tablet) {
      const std::lock_guard lock(mutex_);
      told_.push_back({outcome, std::string(action), std::string(tablet)});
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

// A peer that has read its challenge; the exchange then goes on with finish().
class Tablet {
 public:
  // The listener sees from as the peer's address, so it decides which note in LastOpened applies.
  // If no challenge arrives, challenge_ stays empty and finish() gives nothing.
  Tablet(std::uint16_t port, const std::string& from) : connection_(port, "127.0.0.1", from) {
    if (auto drawn = connection_.readFrame()) challenge_ = std::move(*drawn);
  }
  [[nodiscard]] ByteView challenge() const { return challenge_; }

  // Sends action sealed with keyOf(fill); the reply as the tablet opens it with the same key, or nothing
  // when the connection closes without one.
  std::optional<DeckReply> finish(int fill, const std::string& action = "play") {
    if (challenge_.size() != 32) return std::nullopt;
    connection_.write(Wire::frame(requestUnder(fill, challenge_, action)));
    const auto sealed = connection_.readFrame();
    if (!sealed) return std::nullopt;
    // The sealed bytes are kept before opening, so that a test can try them against another
    // tablet's key.
    reply_ = *sealed;
    // A reply sealed with a different key makes this throw a WireError. An empty result therefore
    // means that no reply came.
    return Wire::open<DeckReply>(*sealed, keyOf(static_cast<std::uint8_t>(fill)), challenge_,
                                 SealDirection::reply);
  }
  [[nodiscard]] const Bytes& sealedReply() const { return reply_; }

 private:
  RawPeer connection_;
  Bytes challenge_;
  Bytes reply_;
};

TEST(ServeTabletKeys, EachTabletIsAnsweredUnderItsOwnKeyAndTheObserverIsToldWhich) {
  Runtime runtime{2};
  Recorder recorder;
  auto lastOpened = std::make_shared<net::LastOpened>();
  const std::vector<int> fills = {11, 12, 13};
  {
    ServedListener served(runtime, setOf(fills, lastOpened), echoHandler(), 60.0, 0, recorder.observer());
    for (std::size_t i = 0; i < fills.size(); ++i) {
      // The tablets all come from one address, so from the second round on the note names the
      // previous tablet, whose key does not fit, and the set has to go on to the others.
      Tablet tablet(served.port(), "127.0.0.1");
      const auto reply = tablet.finish(fills[i], "jog");
      ASSERT_TRUE(reply) << idOf(i);
      EXPECT_EQ(reply->message, "did jog -");
      // The next tablet's fill, wrapping round at the end: for the last one, (2 + 1) % 3 is 0,
      // which gives 11.
      const int other = fills[(i + 1) % fills.size()];
      EXPECT_THROW((void)Wire::open<DeckReply>(tablet.sealedReply(), keyOf(static_cast<std::uint8_t>(other)),
                                               tablet.challenge(), SealDirection::reply),
                   WireError)
          << "the reply is sealed with the key that opened the request, not another tablet's";
    }
    Tablet stranger(served.port(), "127.0.0.1");
    EXPECT_FALSE(stranger.finish(99)) << "a key of no tablet gets no reply";
  }
  const auto told = recorder.told();
  // Three tablets and the stranger make four records. They come in order because each exchange
  // ends before the next connection is made.
  ASSERT_EQ(told.size(), fills.size() + 1);
  for (std::size_t i = 0; i < fills.size(); ++i) {
    EXPECT_EQ(told[i].outcome, ContactOutcome::opened);
    EXPECT_EQ(told[i].action, "jog");
    EXPECT_EQ(told[i].tablet, idOf(i));
  }
  EXPECT_EQ(told.back().outcome, ContactOutcome::wrongKey);
  EXPECT_EQ(told.back().tablet, "");
  // The stranger came from the same address after tablet-2, and its refusal left the note as it
  // was.
  EXPECT_EQ(lastOpened->tabletAt(asio::ip::make_address("127.0.0.1")), idOf(2));
}

TEST(ServeTabletKeys, ARemovedTabletIsRefusedAtItsNextConnectionWhileAnotherWorksThroughTheSwap) {
  Runtime runtime{2};
  Recorder recorder;
  auto lastOpened = std::make_shared<net::LastOpened>();
  constexpr int removedKey = 21;
  constexpr int keptKey = 22;
  // Separate loopback addresses give each tablet its own note, so the kept tablet's exchanges
  // can't overwrite the removed one's.
  const std::string removedFrom = "127.0.0.7";
  const std::string keptFrom = "127.0.0.8";
  // The order matters: the swap below takes the kept tablet as keys()[1].
  const auto before = [&] {
    std::vector<net::TabletKey> keys;
    for (const auto& [id, fill] : {std::pair{"removed", removedKey}, std::pair{"kept", keptKey}}) {
      PairingKey key = keyOf(static_cast<std::uint8_t>(fill));
      keys.push_back({id, shareKey(key)});
    }
    return std::make_shared<const net::TabletKeys>(std::move(keys), lastOpened);
  }();
  ServedListener served(runtime, before, echoHandler(), 60.0, 0, recorder.observer());

  ASSERT_TRUE(Tablet(served.port(), removedFrom).finish(removedKey));
  ASSERT_TRUE(Tablet(served.port(), keptFrom).finish(keptKey));
  EXPECT_EQ(lastOpened->tabletAt(asio::ip::make_address(removedFrom)), "removed");

  Tablet underWay(served.port(), keptFrom);  // has its challenge; its request comes after the swap
  // The challenge must be in hand before the swap, or the exchange would not be under way when the
  // set changes.
  ASSERT_EQ(underWay.challenge().size(), 32U);
  // The new set shares the same LastOpened, so the removed tablet's note survives the swap and the
  // refusal below has to come from the set.
  served.serveWith(
      std::make_shared<const net::TabletKeys>(std::vector<net::TabletKey>{before->keys()[1]}, lastOpened));

  const auto finished = underWay.finish(keptKey, "status");
  ASSERT_TRUE(finished) << "the exchange under way at the swap finishes";
  EXPECT_EQ(finished->message, "did status -");
  EXPECT_EQ(lastOpened->tabletAt(asio::ip::make_address(removedFrom)), "removed")
      << "the removed tablet is still the address's last, and must be refused all the same";
  EXPECT_FALSE(Tablet(served.port(), removedFrom).finish(removedKey));
  const auto afterSwap = Tablet(served.port(), keptFrom).finish(keptKey);
  ASSERT_TRUE(afterSwap);
  EXPECT_EQ(afterSwap->message, "did play -");

  const auto told = recorder.told();
  // The records are removed, kept, the kept exchange under way at the swap, the refusal, and kept
  // again.
  ASSERT_EQ(told.size(), 5U);
  EXPECT_EQ(told[2].tablet, "kept");
  EXPECT_EQ(told[3].outcome, ContactOutcome::wrongKey);
  EXPECT_EQ(told[4].tablet, "kept");
}

}  // namespace
}  // namespace quillmote::testing
