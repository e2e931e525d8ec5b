// The controller with several tablets on the real listener: each opens with its own key, the selected one's
// key is the one shown, and adding, removing, a new key and another program's change to the keyring reach
// the next connection while the other tablets keep working; the single-key item of earlier versions keeps
// its tablet working; the last contacts are kept across a restart.

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "companion_test_support.hpp"
#include "net/request_client.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;

// Sends requests over loopback connections to see which keys the controller accepts, and how a
// change to its tablets affects the connections that follow. A test fills the rig's fake keyring
// with items, starts the controller and plays the tablet's side with Tablet, which has a runtime
// of its own. A key is one byte repeated, so the same fill value gives the secret stored in the
// keyring and the key the tablet sends with. After a change, the controller's list, the keyring
// and the outcome of a new request are compared. Where no connection is needed, the scripted
// listener stands in for the real one.
PairingKey keyOf(std::uint8_t fill) {
  PairingKey key{};
  key.fill(fill);
  return key;
}

// Builds a keyring item from a one-digit id, 1 to 9, used twice: padded with zeros to 32
// characters, and as the day of pairing. "2" becomes 31 zeros and a 2, paired on 2026-12-02, so a
// higher id also means a later pairing.
TabletItem itemOf(const std::string& id, const std::string& name, std::uint8_t fill) {
  const PairingKey key = keyOf(fill);
  return {std::string(32 - id.size(), '0') + id, name, "2026-12-0" + id + "T10:00:00Z",
          Bytes(key.begin(), key.end())};
}

// A tablet holding one key; its requests come from 127.0.0.1.
class Tablet {
 public:
  explicit Tablet(PairingKey key) : key_(key) {}
  // The reply, or nothing when the companion closed the connection (a key it does not know).
  std::optional<DeckReply> send(std::uint16_t port, std::string action = "unknownAction") {
    // The request runs on this tablet's own runtime while the caller blocks on the future. The Qt
    // loop stands still meanwhile, so the controller's side has to answer from its runtime threads
    // alone.
    auto reply = asio::co_spawn(runtime_.executor(),
                                net::sendRequest("127.0.0.1", key_, DeckRequest{std::move(action)}, port),
                                asio::use_future);
    if (reply.wait_for(20s) != std::future_status::ready) return std::nullopt;
    try {
      // get() rethrows what ended the coroutine, such as a connection closed by the other side;
      // the handler turns that into an empty result.
      return reply.get();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  Runtime runtime_{1};
  PairingKey key_;
};

// Starts the controller and waits until it is running or has failed. Watching for failure too ends
// the wait at once instead of after the full limit; the last check then tells the two outcomes
// apart.
bool becomesReady(Rig& rig) {
  rig.companion().start();
  return waitUntil([&] {
           return rig.companion().running() || rig.companion().phase() == Companion::Phase::failed;
         }) &&
         rig.companion().running();
}

// Looks the id up by name, since ids of tablets the controller made itself are not known
// beforehand. An unknown name gives an empty string.
QString idOf(Rig& rig, const QString& name) {
  for (const auto& tablet : rig.companion().tablets()) {
    if (tablet.name == name) return tablet.id;
  }
  return {};
}

TEST(CompanionTablets, EachTabletOpensWithItsOwnKeyAndTheSelectedOnesIsShown) {
  Rig rig(Rig::Listener::real);
  // Stored in reverse on purpose: Edit Bay comes first but was paired on 2 December, a day after
  // Studio iPad, so the order checked below can only come from the pairing time.
  rig.keychain.setTablets({itemOf("2", "Edit Bay", 0x22), itemOf("1", "Studio iPad", 0x11)});
  ASSERT_TRUE(becomesReady(rig)) << rig.companion().state().toStdString();
  const auto port = rig.companion().listeningPort();

  const QList<Companion::Tablet> listed = rig.companion().tablets();
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].name, QStringLiteral("Studio iPad"));  // paired first
  EXPECT_EQ(listed[1].name, QStringLiteral("Edit Bay"));
  EXPECT_EQ(rig.companion().selectedTablet(), listed[0].id);
  EXPECT_EQ(rig.companion().key().toStdString(), keyText(keyOf(0x11)));
  rig.companion().selectTablet(listed[1].id);
  EXPECT_EQ(rig.companion().key().toStdString(), keyText(keyOf(0x22)));
  // An id that is not in the list leaves the selection as it was, rather than clearing it.
  rig.companion().selectTablet(QStringLiteral("not a tablet"));
  EXPECT_EQ(rig.companion().selectedTablet(), listed[1].id);

  // Edit Bay is selected throughout, yet both keys open: the selection decides what is shown, not
  // who may connect. The return to 0x11 shows that a tablet still gets in after another was the
  // last to connect.
  for (const std::uint8_t fill : {0x11, 0x22, 0x11}) {
    const auto reply = Tablet(keyOf(fill)).send(port);
    ASSERT_TRUE(reply.has_value()) << int(fill);
    // The default action is one the controller does not know, so this text proves that the key was
    // accepted and a reply sent, without any command being carried out.
    EXPECT_EQ(reply->message, "This command is unavailable.");
  }
  EXPECT_FALSE(Tablet(keyOf(0x33)).send(port).has_value());

  rig.companion().stop();
  EXPECT_TRUE(rig.companion().tablets().isEmpty());
  EXPECT_TRUE(rig.companion().selectedTablet().isEmpty());
  EXPECT_TRUE(rig.companion().key().isEmpty());
}

// The removed tablet was the last to open from this address, so its key would be tried first: it is refused
// all the same, and the other tablet goes on through the change.
TEST(CompanionTablets, ARemovedTabletIsRefusedAtItsNextConnectionAndTheOthersKeepWorking) {
  for (const bool byKeyring : {false, true}) {
    SCOPED_TRACE(byKeyring ? "removed by another program" : "removed from the window");
    Rig rig(Rig::Listener::real);
    rig.keychain.setTablets({itemOf("1", "Studio iPad", 0x11), itemOf("2", "Edit Bay", 0x22)});
    ASSERT_TRUE(becomesReady(rig));
    const auto port = rig.companion().listeningPort();
    Tablet studio(keyOf(0x11));
    Tablet edit(keyOf(0x22));
    ASSERT_TRUE(edit.send(port).has_value());
    ASSERT_TRUE(studio.send(port).has_value());

    const QString studioId = idOf(rig, QStringLiteral("Studio iPad"));
    if (byKeyring) {
      ASSERT_EQ(rig.keychain.removeTablet(studioId.toStdString()), KeychainChange::done);
      // The item was removed directly in the keyring, so the controller learns of it only through
      // this call. The list is then awaited with the event loop running.
      rig.keyringWatch.fire();
      ASSERT_TRUE(waitUntil([&] { return rig.companion().tablets().size() == 1; }));
    } else {
      // An empty string means success. Controller and keyring are both up to date when the call
      // returns, so this branch needs no wait.
      EXPECT_EQ(rig.companion().removeTablet(studioId), QString());
      EXPECT_EQ(rig.keychain.tablets().size(), 1U);
    }
    EXPECT_FALSE(studio.send(port).has_value());
    EXPECT_TRUE(edit.send(port).has_value());
    EXPECT_EQ(rig.companion().tablets().size(), 1);
    EXPECT_EQ(rig.companion().key().toStdString(), keyText(keyOf(0x22)));  // the selection moved on
  }
}

TEST(CompanionTablets, TheLastTabletCanBeRemovedAndANewOneAdded) {
  Rig rig(Rig::Listener::real);
  ASSERT_TRUE(becomesReady(rig));  // the first start makes "Tablet 1"
  ASSERT_EQ(rig.companion().tablets().size(), 1);
  EXPECT_EQ(rig.companion().tablets()[0].name, QStringLiteral("Tablet 1"));
  const auto port = rig.companion().listeningPort();
  // Turns the shown text back into key bytes, so the test can connect as a tablet that was given
  // this key.
  const PairingKey first = *keyFromText(rig.companion().key().toStdString());

  EXPECT_EQ(rig.companion().removeTablet(rig.companion().selectedTablet()), QString());
  EXPECT_TRUE(rig.companion().tablets().isEmpty());
  EXPECT_TRUE(rig.companion().key().isEmpty());
  // An empty list does not stop the controller; it keeps listening and refuses the old key, and a
  // tablet can be added without a new start.
  EXPECT_TRUE(rig.companion().running());
  EXPECT_FALSE(Tablet(first).send(port).has_value());

  EXPECT_EQ(rig.companion().defaultTabletName(), QStringLiteral("Tablet 1"));
  EXPECT_EQ(rig.companion().addTablet(QStringLiteral("Studio iPad")), QString());
  ASSERT_EQ(rig.companion().tablets().size(), 1);
  EXPECT_EQ(rig.companion().selectedTablet(), rig.companion().tablets()[0].id);
  const PairingKey added = *keyFromText(rig.companion().key().toStdString());
  EXPECT_NE(added, first);
  EXPECT_TRUE(Tablet(added).send(port).has_value());
  EXPECT_EQ(rig.keychain.tablets().size(), 1U);
  EXPECT_EQ(rig.keychain.tablets()[0].name, "Studio iPad");
  // The rig's wall clock stands at 1,800,000,000 seconds after the epoch, which is this moment in
  // UTC.
  EXPECT_EQ(rig.keychain.tablets()[0].paired, "2027-01-15T08:00:00Z");
}

TEST(CompanionTablets, AddingSaysWhyNotAndStoresNothing) {
  Rig rig(Rig::Listener::scripted);
  rig.keychain.setTablets({itemOf("1", "Studio iPad", 0x11)});
  rig.companion().start();
  ASSERT_EQ(rig.companion().tablets().size(), 1);
  // The only tablet is not called "Tablet 1", and still the proposal is number 2, so the number is
  // not simply the lowest one free.
  EXPECT_EQ(rig.companion().defaultTabletName(), QStringLiteral("Tablet 2"));
  // Names are compared without regard to case, and the text quotes the name as entered, not as
  // stored.
  EXPECT_EQ(rig.companion().tabletNameFault(QStringLiteral("studio ipad")),
            QStringLiteral("Another tablet is named \"studio ipad\"."));
  EXPECT_EQ(rig.companion().tabletNameFault(QStringLiteral("Edit Bay")), QString());
  EXPECT_EQ(rig.companion().addTablet(QStringLiteral("Studio iPad")),
            QStringLiteral("Another tablet is named \"Studio iPad\"."));
  // Locked only now, after start() has read the items. "Edit Bay" was found free above, so the
  // lock is the one reason left for a refusal.
  rig.keychain.setLocked(true);
  EXPECT_EQ(rig.companion().addTablet(QStringLiteral("Edit Bay")),
            QStringLiteral("The login keyring is locked; unlock it, then try again."));
  EXPECT_EQ(rig.companion().removeTablet(rig.companion().selectedTablet()),
            QStringLiteral("The login keyring is locked; unlock it, then try again."));
  EXPECT_EQ(rig.keychain.tablets().size(), 1U);
  EXPECT_EQ(rig.companion().tablets().size(), 1);
}

TEST(CompanionTablets, ANewKeyReplacesTheSelectedTabletsOnly) {
  Rig rig(Rig::Listener::real);
  rig.keychain.setTablets({itemOf("1", "Studio iPad", 0x11), itemOf("2", "Edit Bay", 0x22)});
  ASSERT_TRUE(becomesReady(rig));
  const auto port = rig.companion().listeningPort();
  // Selects the second tablet, because the first is selected by default and would not show that
  // the new key follows the selection.
  rig.companion().selectTablet(idOf(rig, QStringLiteral("Edit Bay")));

  EXPECT_EQ(rig.companion().replaceKey(), QString());
  const PairingKey made = *keyFromText(rig.companion().key().toStdString());
  EXPECT_NE(made, keyOf(0x22));
  // Index 1 is Edit Bay, as stored above: its secret is replaced and the item keeps its place.
  EXPECT_EQ(rig.keychain.tablets()[1].secret, Bytes(made.begin(), made.end()));
  EXPECT_FALSE(Tablet(keyOf(0x22)).send(port).has_value());
  EXPECT_TRUE(Tablet(made).send(port).has_value());
  EXPECT_TRUE(Tablet(keyOf(0x11)).send(port).has_value());
}

// A keyring holding the single key of earlier versions and a tablet paired with it: after the first start the
// tablet still works, and the keyring holds one tablet item and no old item.
TEST(CompanionTablets, TheSingleKeyOfEarlierVersionsKeepsItsTabletWorking) {
  Rig rig(Rig::Listener::real);
  const PairingKey old = keyOf(0x5a);
  // Only the old single item is set and no tablet, so the tablet found later was made from these
  // bytes during start().
  rig.keychain.setItem(Bytes(old.begin(), old.end()));
  ASSERT_TRUE(becomesReady(rig));
  EXPECT_TRUE(Tablet(old).send(rig.companion().listeningPort()).has_value());
  EXPECT_FALSE(rig.keychain.item().has_value());
  ASSERT_EQ(rig.keychain.tablets().size(), 1U);
  EXPECT_EQ(rig.keychain.tablets()[0].secret, Bytes(old.begin(), old.end()));
  EXPECT_EQ(rig.companion().key().toStdString(), keyText(old));
  EXPECT_EQ(rig.companion().tablets()[0].name, QStringLiteral("Tablet 1"));
}

TEST(CompanionTablets, TheContactLineNamesTheTabletAndIsKeptAcrossARestart) {
  // The process id in the name keeps test runs at the same time apart; what an earlier run with
  // the same id left behind is removed next.
  const auto folder =
      std::filesystem::temp_directory_path() / ("quillmote-tablets-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const auto stateFile = folder / "quillmote" / "tablets.json";
  // Each rig has its own fake keyring, so both get the same items; only the state file carries
  // anything from one to the other.
  std::vector<TabletItem> items{itemOf("1", "Studio iPad", 0x11)};
  {
    Rig rig(Rig::Listener::real, true, 0, {}, {}, stateFile);
    rig.keychain.setTablets(items);
    QObject::connect(&rig.companion(), &Companion::lastContactChanged, [] {});
    ASSERT_TRUE(becomesReady(rig));
    ASSERT_TRUE(Tablet(keyOf(0x11)).send(rig.companion().listeningPort(), "play").has_value());
    // The contact reaches the controller through the event loop, possibly after the reply is back.
    // Only the start of the line is compared, because an age can follow it.
    ASSERT_TRUE(waitUntil([&] {
      return rig.companion().lastContact().startsWith(
          QStringLiteral("Last command: play from Studio iPad (127.0.0.1)"));
    })) << rig.companion().lastContact().toStdString();
    EXPECT_TRUE(std::filesystem::exists(stateFile));
  }
  Rig again(Rig::Listener::scripted, true, 0, {}, {}, stateFile);
  again.keychain.setTablets(items);
  // Both rigs begin at the same fixed time. The contact was kept at 1,800,000,000 seconds and this
  // clock then reads 1,800,000,300, hence "5 min ago". It is moved before start(), so the line is
  // right from the first reading.
  again.wallNow += 5min;
  again.companion().start();
  EXPECT_EQ(again.companion().lastContact(),
            QStringLiteral("Last command: play from Studio iPad (127.0.0.1), 5 min ago"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmote::test
