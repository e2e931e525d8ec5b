/*
 * Runs one set of gtest cases against a Keychain implementation, so that two implementations can
 * be held to the same answers. Each case puts the keyring into a state through the Keychain or the
 * harness, makes a call, then checks the returned alternative, what a later read gives and often
 * how many items the harness counts. The holds overloads turn such a read into a pass or a failure
 * message, with tablets compared regardless of order. Unlocks answer through a callback, so
 * UnlockAnswers collects those answers under a mutex and lets the test's thread wait for them.
 * Cases that need several starting states build a new harness for each pass.
 */
#pragma once
// What every Keychain must do (platform/keychain.hpp) with an unlocked keyring, and with a locked one, run
// against the fake and the Secret Service. A harness gives:
//   Keychain& subject();  // starts with no pairing item and no tablet item
//   void lock();          // locks the keyring (the items, if any, stay)
//   int items();          // how many pairing items (of the single key) the keyring holds
//   int tabletItems();    // how many tablet items it holds, locked ones too
//   void storeOldItem(const Bytes& secret);  // stores the single key's item as earlier versions did
//   bool promptShown();   // the keyring's unlock prompt is up (waited for)
//   bool promptStays();   // the prompt is still up a while later
//   bool promptGone();    // no unlock prompt is up (waited for)
//   bool answerPrompt(bool accept);  // the user answers the prompt, once it is up
// Use from the test's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/keychain.hpp"

namespace quillmote::contract {

// The failure text gives the index of the alternative that came instead, which tells a locked
// keyring from a missing item, but not the bytes themselves.
inline ::testing::AssertionResult holds(const KeychainLookup& lookup, const Bytes& expected) {
  if (!std::holds_alternative<Bytes>(lookup)) {
    return ::testing::AssertionFailure() << "no bytes, alternative " << lookup.index();
  }
  if (std::get<Bytes>(lookup) != expected) return ::testing::AssertionFailure() << "other bytes";
  return ::testing::AssertionSuccess();
}

// Tablets compared as a set: the keychain gives them in no particular order.
inline std::vector<TabletItem> byId(std::vector<TabletItem> tablets) {
  // The list is taken by value, so sorting here leaves the caller's order alone. Both sides of a
  // comparison must go through this before they are matched by position.
  std::sort(tablets.begin(), tablets.end(),
            [](const TabletItem& a, const TabletItem& b) { return a.id < b.id; });
  return tablets;
}

// The type of the lookup selects this overload, which is why callers can pass a bare {} to mean
// that no tablets are expected. An empty list still has to arrive as the tablets alternative;
// locked or any other alternative fails.
inline ::testing::AssertionResult holds(const TabletsLookup& lookup,
                                        const std::vector<TabletItem>& expected) {
  if (!std::holds_alternative<std::vector<TabletItem>>(lookup)) {
    return ::testing::AssertionFailure() << "no tablets, alternative " << lookup.index();
  }
  const auto got = byId(std::get<std::vector<TabletItem>>(lookup));
  const auto want = byId(expected);
  // Checked before the loop, which indexes both lists by the same position and would run past the
  // end of the shorter one. It also catches a tablet stored twice.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " tablets, not " << want.size();
  }
  for (std::size_t at = 0; at < got.size(); ++at) {
    const auto& g = got[at];
    const auto& w = want[at];
    // The pairing time is compared as text together with id and name, so a keychain that reformats
    // it fails.
    if (std::tie(g.id, g.name, g.paired) != std::tie(w.id, w.name, w.paired)) {
      return ::testing::AssertionFailure()
             << "tablet \"" << g.id << "\" \"" << g.name << "\" \"" << g.paired << "\", not \"" << w.id
             << "\" \"" << w.name << "\" \"" << w.paired << "\"";
    }
    // Kept apart from the fields above so that the message names the tablet without printing its
    // secret.
    if (g.secret != w.secret) return ::testing::AssertionFailure() << "other bytes for " << w.id;
  }
  return ::testing::AssertionSuccess();
}

// The pairing time is the same for every tablet made here, so a case can tell tablets apart only
// by id, name and secret.
inline TabletItem tablet(std::string id, std::string name, Bytes secret) {
  return {.id = std::move(id),
          .name = std::move(name),
          .paired = "2027-01-04T05:10:23Z",
          .secret = std::move(secret)};
}

// A 32-byte key with NUL and high bytes, distinct per seed.
inline Bytes keyBytes(std::uint8_t seed) {
  // Byte 1 of seed 1 is 7 + 37 = 44, and of seed 9 it is 63 + 37 = 100. Sums wrap modulo 256, and
  // because 7 is odd no two seeds from 0 to 255 give the same byte 1.
  Bytes key(32);
  for (std::size_t at = 0; at < key.size(); ++at) key[at] = static_cast<std::uint8_t>(seed * 7 + at * 37);
  // The fixed first and last bytes replace computed ones. A leading NUL would cut the key to
  // nothing if it were handled as a C string.
  key[0] = 0;
  key[31] = 0xff;
  return key;
}

// The answers an unlock gave, from whichever thread it answers on. Shared with the callback, which may run
// after the test is over.
class UnlockAnswers {
 public:
  // The lambda holds its own copy of the shared pointer, so the mutex and the list live as long as
  // the callback does, even if the test has returned.
  static KeychainUnlocked into(const std::shared_ptr<UnlockAnswers>& answers) {
    return [answers](bool unlocked) {
      const std::lock_guard lock(answers->mutex_);
      answers->answers_.push_back(unlocked);
      answers->changed_.notify_all();
    };
  }
  // Once count answers came (or the wait gave up), every answer so far. The wait only catches a hang.
  std::vector<bool> waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an answer that came
    // before the call is not missed and a spurious wake-up does not end the wait. A timeout is not
    // reported: the list is just shorter than count, and the caller has to compare it.
    changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  // Guards answers_, which the callback's thread writes and the test's thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> answers_;
};

// Nothing more comes after the answers already there.
inline constexpr std::chrono::milliseconds noLaterAnswer{300};

// gtest makes a new fixture, and with it a new harness_, for each test. Cases that build their own
// TypeParam harness have both alive at once, so a harness must not disturb another one's keyring.
template <typename Harness>
class KeychainContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(KeychainContract);

TYPED_TEST_P(KeychainContract, AMissingItemIsNotFoundAndAnAddedOneComesBackExactly) {
  auto& keychain = this->harness_.subject();
  EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(keychain.readPairingKey()));
  const Bytes secret{0, 1, 0xfe, 0xff, 0x80, 0x7f, 0, 0};  // NUL and high bytes, any length
  ASSERT_TRUE(keychain.addPairingKey(secret));
  // Read twice, since a read must not use up or alter the item.
  for (int read = 0; read < 2; ++read) EXPECT_TRUE(holds(keychain.readPairingKey(), secret)) << read;
  EXPECT_EQ(this->harness_.items(), 1);
}

TYPED_TEST_P(KeychainContract, ReplaceAddsTheItemOrGivesItTheNewBytesInPlace) {
  auto& keychain = this->harness_.subject();
  const Bytes first(32, 0x11);
  // Shorter than the first value, 3 bytes after 32, so leftovers of the old secret would show in
  // the next read.
  const Bytes second{0x22, 0, 0x33};
  EXPECT_EQ(keychain.replacePairingKey(first), KeychainReplace::replaced);
  EXPECT_TRUE(holds(keychain.readPairingKey(), first));
  EXPECT_EQ(keychain.replacePairingKey(second), KeychainReplace::replaced);
  EXPECT_TRUE(holds(keychain.readPairingKey(), second));
  // Two replacements leave one item: the first call added it, the second changed it.
  EXPECT_EQ(this->harness_.items(), 1);
}

TYPED_TEST_P(KeychainContract, ALockedKeyringIsSaidSoAndNothingChanges) {
  for (const bool withItem : {true, false}) {
    SCOPED_TRACE(withItem ? "locked item" : "no item, locked collection");
    // A new harness for each pass, because the lock and the item of one pass would otherwise carry
    // over into the next.
    TypeParam harness;
    auto& keychain = harness.subject();
    const Bytes stored(32, 0x42);
    if (withItem) {
      ASSERT_TRUE(keychain.addPairingKey(stored));
    }
    harness.lock();
    // With no item stored the answer is still locked and not KeychainNotFound: a caller must not
    // conclude from a locked keyring that no key exists.
    EXPECT_TRUE(std::holds_alternative<KeychainLocked>(keychain.readPairingKey()));
    EXPECT_FALSE(keychain.addPairingKey(Bytes(32, 0x17)));
    EXPECT_EQ(keychain.replacePairingKey(Bytes(32, 0x18)), KeychainReplace::locked);
    EXPECT_EQ(harness.items(), withItem ? 1 : 0);
  }
}

TYPED_TEST_P(KeychainContract, AnUnlockAnswersOnceWhatThePromptWasAnswered) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    TypeParam harness;
    auto& keychain = harness.subject();
    const Bytes stored(32, 0x5e);
    ASSERT_TRUE(keychain.addPairingKey(stored));
    harness.lock();
    const auto answers = std::make_shared<UnlockAnswers>();
    keychain.unlock(UnlockAnswers::into(answers));
    // Ends the test if the prompt could not be answered; otherwise the wait below would sit out
    // its full 30 seconds.
    ASSERT_TRUE(harness.answerPrompt(accept));
    EXPECT_EQ(answers->waitFor(1), std::vector<bool>{accept});
    if (accept) {
      EXPECT_TRUE(holds(keychain.readPairingKey(), stored));
    } else {
      EXPECT_TRUE(std::holds_alternative<KeychainLocked>(keychain.readPairingKey()));
    }
    // Asks for a second answer that must not come. A correct keychain makes this wait last the
    // whole 300 ms, while a second answer ends it early and gives size 2.
    EXPECT_EQ(answers->waitFor(2, noLaterAnswer).size(), 1U);
  }
}

TYPED_TEST_P(KeychainContract, AWithdrawnUnlockAnswersFalseOnceAndTheNextWaitsOnTheSamePrompt) {
  auto& keychain = this->harness_.subject();
  const Bytes stored(32, 0x6f);
  ASSERT_TRUE(keychain.addPairingKey(stored));
  this->harness_.lock();
  const auto first = std::make_shared<UnlockAnswers>();
  const auto second = std::make_shared<UnlockAnswers>();
  const auto third = std::make_shared<UnlockAnswers>();
  keychain.unlock(UnlockAnswers::into(first));
  // The prompt has to be up before the cancel, so that what is tested is withdrawing an unlock
  // whose prompt the user can already see.
  ASSERT_TRUE(this->harness_.promptShown());
  keychain.cancelUnlock();
  EXPECT_EQ(first->waitFor(1), std::vector<bool>{false});
  EXPECT_TRUE(this->harness_.promptStays());  // left to the user, never taken away
  keychain.cancelUnlock();                    // none pending: nothing happens
  keychain.unlock(UnlockAnswers::into(second));
  keychain.unlock(UnlockAnswers::into(third));  // the second stops waiting
  // Only one unlock waits at a time: the third call displaces the second, which hears false
  // although the user has answered nothing yet.
  EXPECT_EQ(second->waitFor(1), std::vector<bool>{false});
  ASSERT_TRUE(this->harness_.answerPrompt(true));  // the one prompt, up since the first
  EXPECT_EQ(third->waitFor(1), std::vector<bool>{true});
  EXPECT_TRUE(holds(keychain.readPairingKey(), stored));
  // If a later unlock had opened a prompt of its own, it would still be up after the single
  // answer.
  EXPECT_TRUE(this->harness_.promptGone());
  EXPECT_EQ(first->waitFor(2, noLaterAnswer).size(), 1U);
  EXPECT_EQ(second->waitFor(2, noLaterAnswer).size(), 1U);
  EXPECT_EQ(third->waitFor(2, noLaterAnswer).size(), 1U);
}

TYPED_TEST_P(KeychainContract, TabletsComeBackExactlyWhateverTheirSecretsAndNames) {
  auto& keychain = this->harness_.subject();
  // An unlocked keyring without tablets gives an empty list, unlike readPairingKey, which has a
  // separate not-found answer.
  EXPECT_TRUE(holds(keychain.readTablets(), {}));
  // Lengths of 31 and 33 bytes sit on either side of the usual 32, so a keychain that pads, cuts
  // or insists on 32 fails. The 33-byte one is zero up to its last byte.
  Bytes odd31(31, 0x80);
  odd31[3] = 0;
  Bytes odd33(33, 0);
  odd33[32] = 0xfe;
  const std::vector<TabletItem> tablets{
      tablet("0a1b2c3d4e5f60718293a4b5c6d7e8f9", "Studio iPad", keyBytes(1)),
      tablet("ffffffffffffffffffffffffffffff01", "Tablet 2", odd31),
      tablet("00000000000000000000000000000002", "Küche ‹Nord› “A”", odd33),
      // A name that already carries the label's prefix keeps it.
      tablet("00000000000000000000000000000003", "Quillmote: Tablet 4", keyBytes(4)),
  };
  for (const auto& t : tablets) EXPECT_EQ(keychain.addTablet(t), KeychainChange::done) << t.id;
  for (int read = 0; read < 2; ++read) EXPECT_TRUE(holds(keychain.readTablets(), tablets)) << read;
  EXPECT_EQ(this->harness_.tabletItems(), 4);
  // Tablet items must not count as the pairing item, nor be found by its read.
  EXPECT_EQ(this->harness_.items(), 0);
  EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(keychain.readPairingKey()));
}

TYPED_TEST_P(KeychainContract, RenameReplaceAndRemoveChangeOnlyTheirTabletAndTheirPart) {
  auto& keychain = this->harness_.subject();
  auto studio = tablet("11111111111111111111111111111111", "Studio iPad", keyBytes(1));
  auto edit = tablet("22222222222222222222222222222222", "Edit Bay", keyBytes(2));
  ASSERT_EQ(keychain.addTablet(studio), KeychainChange::done);
  ASSERT_EQ(keychain.addTablet(edit), KeychainChange::done);

  // After each change the local copy gets the same edit, and the full list is compared, so a
  // change that spills into the other tablet or another field is noticed.
  EXPECT_EQ(keychain.renameTablet(studio.id, "Colour Suite"), KeychainChange::done);
  studio.name = "Colour Suite";
  EXPECT_TRUE(holds(keychain.readTablets(), {studio, edit}));

  const Bytes fresh = keyBytes(9);
  EXPECT_EQ(keychain.replaceTabletKey(studio.id, fresh), KeychainChange::done);
  studio.secret = fresh;
  EXPECT_TRUE(holds(keychain.readTablets(), {studio, edit}));
  EXPECT_EQ(this->harness_.tabletItems(), 2);  // in place, no second item

  const std::string unknown = "33333333333333333333333333333333";
  EXPECT_EQ(keychain.replaceTabletKey(unknown, keyBytes(5)), KeychainChange::notFound);
  EXPECT_EQ(keychain.renameTablet(unknown, "Nobody"), KeychainChange::notFound);
  EXPECT_EQ(keychain.removeTablet(unknown), KeychainChange::notFound);
  // Passes the first 8 characters of a stored id, which a prefix or substring search would wrongly
  // match.
  EXPECT_EQ(keychain.removeTablet(studio.id.substr(0, 8)), KeychainChange::notFound);  // ids match whole
  EXPECT_TRUE(holds(keychain.readTablets(), {studio, edit}));

  EXPECT_EQ(keychain.removeTablet(studio.id), KeychainChange::done);
  EXPECT_TRUE(holds(keychain.readTablets(), {edit}));
  EXPECT_EQ(keychain.removeTablet(studio.id), KeychainChange::notFound);
  // Renaming a removed tablet must not bring it back as a new item.
  EXPECT_EQ(keychain.renameTablet(studio.id, "Back"), KeychainChange::notFound);
  EXPECT_EQ(keychain.removeTablet(edit.id), KeychainChange::done);
  EXPECT_TRUE(holds(keychain.readTablets(), {}));
  EXPECT_EQ(this->harness_.tabletItems(), 0);
}

// D-Bus carries UTF-8 only: a name that is not UTF-8 is refused, not sent.
TYPED_TEST_P(KeychainContract, ANameThatIsNotUtf8FailsAndChangesNothing) {
  auto& keychain = this->harness_.subject();
  const auto studio = tablet("11111111111111111111111111111111", "Studio iPad", keyBytes(1));
  ASSERT_EQ(keychain.addTablet(studio), KeychainChange::done);
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EQ(keychain.addTablet(tablet("22222222222222222222222222222222", "Tab\xff", keyBytes(2))),
            KeychainChange::failed);
  // 0xc3 starts a two-byte sequence whose second byte is absent here, so the name is cut off in
  // mid-character.
  EXPECT_EQ(keychain.renameTablet(studio.id, "\xc3"), KeychainChange::failed);
  EXPECT_TRUE(holds(keychain.readTablets(), {studio}));
}

// Locked takes precedence over not found: unknown ids and an absent pairing item also answer
// locked, and only after the unlock does the latter become notFound.
TYPED_TEST_P(KeychainContract, ALockedKeyringRefusesEveryTabletChangeUntilItsPromptIsAccepted) {
  for (const bool withTablets : {true, false}) {
    SCOPED_TRACE(withTablets ? "locked tablet items" : "no item, locked collection");
    TypeParam harness;
    auto& keychain = harness.subject();
    const auto studio = tablet("11111111111111111111111111111111", "Studio iPad", keyBytes(1));
    const auto edit = tablet("22222222222222222222222222222222", "Edit Bay", keyBytes(2));
    std::vector<TabletItem> stored;
    if (withTablets) {
      ASSERT_EQ(keychain.addTablet(studio), KeychainChange::done);
      ASSERT_EQ(keychain.addTablet(edit), KeychainChange::done);
      stored = {studio, edit};
    }
    harness.lock();
    EXPECT_TRUE(std::holds_alternative<KeychainLocked>(keychain.readTablets()));
    EXPECT_EQ(keychain.addTablet(tablet("33333333333333333333333333333333", "New", keyBytes(3))),
              KeychainChange::locked);
    // One id is stored in the first pass and the other in neither; in the second pass both are
    // unknown.
    for (const std::string& id : {studio.id, std::string("44444444444444444444444444444444")}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(keychain.replaceTabletKey(id, keyBytes(8)), KeychainChange::locked);
      EXPECT_EQ(keychain.renameTablet(id, "Renamed"), KeychainChange::locked);
      EXPECT_EQ(keychain.removeTablet(id), KeychainChange::locked);
    }
    EXPECT_EQ(keychain.removePairingKey(), KeychainChange::locked);
    EXPECT_EQ(harness.tabletItems(), withTablets ? 2 : 0);

    const auto answers = std::make_shared<UnlockAnswers>();
    keychain.unlock(UnlockAnswers::into(answers));
    ASSERT_TRUE(harness.answerPrompt(true));
    EXPECT_EQ(answers->waitFor(1), std::vector<bool>{true});
    // Shows that the refused calls were dropped and not held back until the unlock: no third
    // tablet, no new name, no new key, nothing removed.
    EXPECT_TRUE(holds(keychain.readTablets(), stored));
    EXPECT_EQ(keychain.removePairingKey(), KeychainChange::notFound);
  }
}

TYPED_TEST_P(KeychainContract, TheOldItemAndTabletItemsAreEachReadAndRemovedByTheirOwnCalls) {
  auto& keychain = this->harness_.subject();
  EXPECT_EQ(keychain.removePairingKey(), KeychainChange::notFound);
  const Bytes old = keyBytes(7);
  this->harness_.storeOldItem(old);
  // With equal bytes in both items, a keychain that told them apart by their secret would mix them
  // up.
  const auto studio = tablet("11111111111111111111111111111111", "Tablet 1", old);  // the same secret
  ASSERT_EQ(keychain.addTablet(studio), KeychainChange::done);
  EXPECT_TRUE(holds(keychain.readPairingKey(), old));
  EXPECT_TRUE(holds(keychain.readTablets(), {studio}));

  EXPECT_EQ(keychain.removePairingKey(), KeychainChange::done);
  EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(keychain.readPairingKey()));
  // Removing the pairing item leaves the tablet in place even though its secret is the same.
  EXPECT_TRUE(holds(keychain.readTablets(), {studio}));
  EXPECT_EQ(this->harness_.items(), 0);
  EXPECT_EQ(keychain.removePairingKey(), KeychainChange::notFound);

  // A tablet call never touches the old item.
  this->harness_.storeOldItem(old);
  EXPECT_EQ(keychain.removeTablet(studio.id), KeychainChange::done);
  EXPECT_TRUE(holds(keychain.readPairingKey(), old));
  EXPECT_TRUE(holds(keychain.readTablets(), {}));
}

TYPED_TEST_P(KeychainContract, ThirtyThreeTabletsAreAllRead) {
  auto& keychain = this->harness_.subject();
  std::vector<TabletItem> tablets;
  for (int at = 0; at < 33; ++at) {
    const std::string number = std::to_string(at);
    // The number is padded with a to 32 characters: 0 gives 31 of them and then 0, 32 gives 30 and
    // then 32. All ids therefore have the same length and differ at the end.
    tablets.push_back(tablet(std::string(32 - number.size(), 'a') + number,
                             "Tablet " + std::to_string(at + 1), keyBytes(static_cast<std::uint8_t>(at))));
    ASSERT_EQ(keychain.addTablet(tablets.back()), KeychainChange::done) << at;
  }
  EXPECT_TRUE(holds(keychain.readTablets(), tablets));
  EXPECT_EQ(this->harness_.tabletItems(), 33);
}

// A new case has to be added to this list as well; gtest compares it with the defined tests at
// start-up and aborts if they disagree.
REGISTER_TYPED_TEST_SUITE_P(KeychainContract, AMissingItemIsNotFoundAndAnAddedOneComesBackExactly,
                            ReplaceAddsTheItemOrGivesItTheNewBytesInPlace,
                            ALockedKeyringIsSaidSoAndNothingChanges,
                            AnUnlockAnswersOnceWhatThePromptWasAnswered,
                            AWithdrawnUnlockAnswersFalseOnceAndTheNextWaitsOnTheSamePrompt,
                            TabletsComeBackExactlyWhateverTheirSecretsAndNames,
                            RenameReplaceAndRemoveChangeOnlyTheirTabletAndTheirPart,
                            ANameThatIsNotUtf8FailsAndChangesNothing,
                            ALockedKeyringRefusesEveryTabletChangeUntilItsPromptIsAccepted,
                            TheOldItemAndTabletItemsAreEachReadAndRemovedByTheirOwnCalls,
                            ThirtyThreeTabletsAreAllRead);

}  // namespace quillmote::contract
