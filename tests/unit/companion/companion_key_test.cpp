// The pairing key's lifecycle as start() sees it: the first tablet's made and stored once, reused, the single
// key of earlier versions moved into a tablet, and a start refused without touching the stored item whenever
// the keyring holds no usable key.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "companion_test_support.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

// The copy checks no length: more bytes than a PairingKey holds would be written past its end, and
// fewer leave zeros at the tail. Callers must pass a secret of pairingKeySize bytes.
PairingKey asKey(const Bytes& bytes) {
  PairingKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST(CompanionKey, MissingItemIsMadeStoredShownAndReused) {
  Rig rig(Rig::Listener::scripted);
  rig.companion().start();

  const auto stored = rig.keychain.onlyTabletSecret();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), pairingKeySize);
  EXPECT_EQ(rig.keychain.tablets()[0].name, "Tablet 1");
  const std::string text = rig.companion().key().toStdString();
  EXPECT_EQ(text, keyText(asKey(*stored)));
  EXPECT_EQ(text.size(), 44U);
  // The key can already be read while the state is still the starting one: showing it does not
  // wait for the listener to be ready.
  EXPECT_EQ(rig.companion().state(), startingText);

  rig.companion().stop();
  rig.companion().start();
  EXPECT_EQ(rig.companion().key().toStdString(), text);
  EXPECT_EQ(rig.keychain.adds(), 1);
  // Each start makes its own listener, but the count of adds stays at 1 because the second start
  // finds the stored key.
  EXPECT_EQ(rig.listenersMade(), 2);
}

TEST(CompanionKey, AStoredSingleKeyOfThirtyTwoBytesBecomesATabletAndIsUsedAsItIs) {
  Rig rig(Rig::Listener::scripted);
  Bytes stored(pairingKeySize);
  // Runs from 255 down to 162 in steps of 3, so no two bytes are alike and a lost or swapped one
  // would show in the key text.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(255 - i * 3);
  stored[0] = 0;  // a NUL byte is just a byte
  rig.keychain.setItem(stored);

  rig.companion().start();
  EXPECT_EQ(rig.companion().key().toStdString(), keyText(asKey(stored)));
  // The one add is the move into a tablet item; setItem is not counted. The single item must be
  // gone afterwards, with its bytes unchanged in the tablet.
  EXPECT_EQ(rig.keychain.adds(), 1);
  EXPECT_FALSE(rig.keychain.item().has_value());
  EXPECT_EQ(rig.keychain.onlyTabletSecret(), stored);
}

// An item of nullopt means nothing is stored, while empty Bytes is a stored item of length zero:
// the first leads to an attempt to add a key, the second must not. addsPerStart counts attempts,
// failed ones included.
struct RefusedCase {
  const char* name;
  std::optional<Bytes> item;
  bool readFails;
  bool addFails;
  int addsPerStart;
};

TEST(CompanionKey, UnusableItemOrFailingKeyringIsRefusedEveryTimeAndLeftAlone) {
  const RefusedCase cases[] = {
      {.name = "item of 31 bytes",
       .item = Bytes(31, 0x5a),
       .readFails = false,
       .addFails = false,
       .addsPerStart = 0},
      {.name = "item of 33 bytes",
       .item = Bytes(33, 0x5a),
       .readFails = false,
       .addFails = false,
       .addsPerStart = 0},
      {.name = "empty item", .item = Bytes{}, .readFails = false, .addFails = false, .addsPerStart = 0},
      {.name = "keyring cannot be read",
       .item = Bytes(32, 0x11),
       .readFails = true,
       .addFails = false,
       .addsPerStart = 0},
      {.name = "no item and the store fails",
       .item = std::nullopt,
       .readFails = false,
       .addFails = true,
       .addsPerStart = 1},
  };
  // A fresh rig for each case starts the counters at zero, so the totals below belong to that case
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    rig.keychain.setItem(c.item);
    rig.keychain.setReadFails(c.readFails);
    rig.keychain.setAddFails(c.addFails);

    // No stop() comes between the attempts: a refused start must leave the controller ready to be
    // started again.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      rig.companion().start();
      EXPECT_EQ(rig.companion().state(), keyFailureText);
      EXPECT_TRUE(rig.companion().key().isEmpty());
      EXPECT_FALSE(rig.companion().running());
      // In the unreadable case the item has 32 bytes and would be usable. A failed read must
      // therefore not pass for a missing key, or a new one would be made beside it.
      EXPECT_EQ(rig.keychain.item(), c.item);
      EXPECT_TRUE(rig.keychain.tablets().empty());
      // With the failing store the total goes 1, 2, 3; in the other cases it stays 0.
      EXPECT_EQ(rig.keychain.adds(), c.addsPerStart * attempt);
    }
    EXPECT_EQ(rig.listenersMade(), 0);
    // One read for each of the three starts: a failure is neither retried within a start nor
    // remembered for the next.
    EXPECT_EQ(rig.keychain.reads(), 3);
  }
}

// As the single item of another length always was: someone else's values under our name.
TEST(CompanionKey, TabletItemsWithoutAUsableKeyAreRefusedAndLeftAlone) {
  Rig rig(Rig::Listener::scripted);
  // 31 and 33 bytes lie on either side of the accepted 32, so neither padding nor cutting may make
  // a key of them.
  const std::vector<TabletItem> items{{std::string(32, '1'), "Short", "2026-01-01T00:00:00Z", Bytes(31, 1)},
                                      {std::string(32, '2'), "Long", "2026-01-02T00:00:00Z", Bytes(33, 2)}};
  rig.keychain.setTablets(items);
  rig.companion().start();
  EXPECT_EQ(rig.companion().state(), keyFailureText);
  EXPECT_EQ(rig.listenersMade(), 0);
  EXPECT_EQ(rig.keychain.tablets().size(), 2U);
  EXPECT_EQ(rig.keychain.adds(), 0);
  EXPECT_EQ(rig.keychain.replaces(), 0);
}

TEST(CompanionKey, StartSucceedsOnceTheKeyringRecovers) {
  Rig rig(Rig::Listener::scripted);
  rig.keychain.setReadFails(true);
  rig.companion().start();
  ASSERT_EQ(rig.companion().state(), keyFailureText);

  rig.keychain.setReadFails(false);
  rig.companion().start();
  EXPECT_EQ(rig.companion().state(), startingText);
  // Nothing was stored here, so this key was made by the second start.
  EXPECT_FALSE(rig.companion().key().isEmpty());
}

TEST(CompanionKey, KeyStoredBeforeTheListenerFailsIsUsedByTheNextStart) {
  Rig rig(Rig::Listener::scripted);
  const auto error = std::make_error_code(std::errc::address_in_use);
  // Fails one listener only; the second start below gets a working one.
  rig.failNextListener(error);

  rig.companion().start();
  EXPECT_EQ(rig.companion().state().toStdString(), error.message());
  EXPECT_TRUE(rig.companion().key().isEmpty());
  EXPECT_FALSE(rig.companion().running());
  // Read between the two starts, so the comparison below shows that the second uses this very key,
  // though the failed start had stopped showing it.
  const auto stored = rig.keychain.onlyTabletSecret();
  ASSERT_TRUE(stored.has_value());

  rig.companion().start();
  EXPECT_EQ(rig.companion().state(), startingText);
  EXPECT_EQ(rig.companion().key().toStdString(), keyText(asKey(*stored)));
  EXPECT_EQ(rig.keychain.adds(), 1);
}

}  // namespace
}  // namespace quillmote::test
