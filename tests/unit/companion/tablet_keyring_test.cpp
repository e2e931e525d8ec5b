// The tablets over a keychain: what a keyring of each kind reads as, the move of the single-key item of
// earlier versions (stopped at every point), the name rules and the look-up by name or id.
#include "companion/tablet_keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_keychain.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;

// Runs the tablet functions over a fake keychain and compares both what they return and what the
// keychain holds afterwards. A table of keyrings goes through loadTablets(), which reads the
// tablets, moves an old single key into a tablet and may make a first one. Further tests make the
// keychain locked, failing or interrupted, to show that no key is lost. The rest cover names,
// look-up, adding, replacing a key, renaming and removing. The time is passed in, so pairing
// stamps are fixed.
const auto now = std::chrono::system_clock::time_point{} + 1'800'000'000s;  // 2027-01-15T08:00:00Z

Bytes bytesOf(std::size_t size, std::uint8_t fill) {
  return Bytes(size, fill);
}

TabletItem item(const std::string& id, const std::string& name, const std::string& paired, Bytes secret) {
  return {id, name, paired, std::move(secret)};
}

// Pads the number with zeros to 32 characters, so idOf(2) is 31 zeros and a 2. All ids have one
// length and therefore sort as their numbers do.
std::string idOf(int n) {
  std::string id = std::to_string(n);
  return std::string(32 - id.size(), '0') + id;
}

// The bytes must be no more than the key holds, as the copy does not check; fewer would leave
// zeros at the end. The callers pass 32.
PairingKey keyFrom(const Bytes& bytes) {
  PairingKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

struct Expected {
  std::string name;
  std::optional<Bytes> key;  // the 32 bytes it opens with; nothing for an unusable item
};

// One keyring before loadTablets() and what must be true after it. The outcome and the tablets
// describe the returned load, the last two fields the keychain itself, so a case can tell a key
// that was only reported from one that was stored.
struct KeyringCase {
  const char* what;
  std::optional<Bytes> oldItem;
  std::vector<TabletItem> items;
  bool makeFirst;
  TabletsOutcome outcome;
  std::vector<Expected> tablets;  // a name "*" is any; a key of size 0 is any 32-byte key
  bool oldItemStays;
  std::size_t itemsAfter;
};

class KeyringTable : public ::testing::TestWithParam<KeyringCase> {};

TEST_P(KeyringTable, ReadsAsExpectedAndChangesOnlyWhatItSays) {
  const KeyringCase& c = GetParam();
  FakeKeychain keychain;
  keychain.setItem(c.oldItem);
  keychain.setTablets(c.items);
  const TabletsLoad load = loadTablets(keychain, c.makeFirst, now);
  // Outcome and size are asserted, not just expected, because the loop below indexes both lists
  // together.
  ASSERT_EQ(load.outcome, c.outcome);
  ASSERT_EQ(load.tablets.size(), c.tablets.size());
  for (std::size_t i = 0; i < c.tablets.size(); ++i) {
    const auto& want = c.tablets[i];
    const auto& got = load.tablets[i];
    if (want.name != "*") {
      EXPECT_EQ(got.name, want.name) << i;
    }
    // Checked for made and moved tablets too, whose ids the table cannot know in advance.
    EXPECT_EQ(got.id.size(), 32U) << i;
    // Must stop the test on a mismatch, since the key is dereferenced just below.
    ASSERT_EQ(got.key.has_value(), want.key.has_value()) << i;
    // An empty expected key stands for one freshly made: that it exists is already checked, and
    // its bytes cannot be foretold.
    if (want.key && !want.key->empty()) {
      EXPECT_EQ(*got.key, keyFrom(*want.key)) << i;
    }
  }
  EXPECT_EQ(keychain.item().has_value(), c.oldItemStays);
  EXPECT_EQ(keychain.tablets().size(), c.itemsAfter);
}

const Bytes good1 = bytesOf(32, 0x11);
const Bytes good2 = bytesOf(32, 0x22);
const Bytes good3 = bytesOf(32, 0x33);

// Stamps run from second 11 for n = 1 to second 43 for n = 33. They stay two digits wide and rise
// with n, so the oldest-first order is also the order of the numbers. A count above 49 would pass
// second 59.
std::vector<TabletItem> many(int count) {
  std::vector<TabletItem> items;
  for (int n = 1; n <= count; ++n) {
    items.push_back(item(idOf(n), "Tablet " + std::to_string(n),
                         "2026-12-01T00:00:" + std::to_string(10 + n) + "Z",
                         bytesOf(32, static_cast<std::uint8_t>(n))));
  }
  return items;
}

// Must use the same names and fill bytes as many(), in the same order.
std::vector<Expected> manyExpected(int count) {
  std::vector<Expected> expected;
  for (int n = 1; n <= count; ++n) {
    expected.push_back({"Tablet " + std::to_string(n), bytesOf(32, static_cast<std::uint8_t>(n))});
  }
  return expected;
}

// The old key is moved even on a read-only load; makeFirst matters only when there is nothing to
// read. With good1 as the old item and a Tablet 1 holding good2, the moved key becomes Tablet 2.
// If Tablet 1 already holds good1, the move had got that far, so just the old item goes and no
// second tablet appears. An old item of the wrong size is left alone: by itself it fails the load,
// beside a tablet it does not. Unusable tablets are listed without a key.
INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeyringTable,
    ::testing::Values(
        KeyringCase{"none, first start",
                    std::nullopt,
                    {},
                    true,
                    TabletsOutcome::done,
                    {{"Tablet 1", Bytes{}}},
                    false,
                    1},
        KeyringCase{"none, read only", std::nullopt, {}, false, TabletsOutcome::done, {}, false, 0},
        KeyringCase{
            "the old item only", good1, {}, true, TabletsOutcome::done, {{"Tablet 1", good1}}, false, 1},
        KeyringCase{"the old item, read only",
                    good1,
                    {},
                    false,
                    TabletsOutcome::done,
                    {{"Tablet 1", good1}},
                    false,
                    1},
        KeyringCase{"the old item beside a tablet named Tablet 1",
                    good1,
                    {item(idOf(1), "Tablet 1", "2026-01-01T00:00:00Z", good2)},
                    true,
                    TabletsOutcome::done,
                    {{"Tablet 1", good2}, {"Tablet 2", good1}},
                    false,
                    2},
        KeyringCase{"a move stopped before the old item's removal",
                    good1,
                    {item(idOf(1), "Tablet 1", "2026-01-01T00:00:00Z", good1)},
                    true,
                    TabletsOutcome::done,
                    {{"Tablet 1", good1}},
                    false,
                    1},
        KeyringCase{
            "an old item of 31 bytes alone", bytesOf(31, 1), {}, true, TabletsOutcome::failed, {}, true, 0},
        KeyringCase{"an old item of 33 bytes beside a tablet",
                    bytesOf(33, 1),
                    {item(idOf(1), "Studio iPad", "2026-01-01T00:00:00Z", good1)},
                    true,
                    TabletsOutcome::done,
                    {{"Studio iPad", good1}},
                    true,
                    1},
        KeyringCase{"several tablets, oldest first",
                    std::nullopt,
                    {item(idOf(2), "B", "2026-03-01T00:00:00Z", good2),
                     item(idOf(1), "A", "2026-02-01T00:00:00Z", good1),
                     item(idOf(3), "C", "2026-03-01T00:00:00Z", good3)},
                    true,
                    TabletsOutcome::done,
                    {{"A", good1}, {"B", good2}, {"C", good3}},
                    false,
                    3},
        KeyringCase{"31- and 33-byte secrets beside good ones",
                    std::nullopt,
                    {item(idOf(1), "A", "2026-01-01T00:00:00Z", good1),
                     item(idOf(2), "Short", "2026-01-02T00:00:00Z", bytesOf(31, 5)),
                     item(idOf(3), "Long", "2026-01-03T00:00:00Z", bytesOf(33, 6)),
                     item(idOf(4), "D", "2026-01-04T00:00:00Z", good2)},
                    true,
                    TabletsOutcome::done,
                    {{"A", good1}, {"Short", std::nullopt}, {"Long", std::nullopt}, {"D", good2}},
                    false,
                    4},
        KeyringCase{"only unusable items: none made",
                    std::nullopt,
                    {item(idOf(1), "Short", "2026-01-02T00:00:00Z", bytesOf(31, 5))},
                    true,
                    TabletsOutcome::done,
                    {{"Short", std::nullopt}},
                    false,
                    1},
        KeyringCase{"two items with the same secret",
                    std::nullopt,
                    {item(idOf(1), "A", "2026-01-01T00:00:00Z", good1),
                     item(idOf(2), "B", "2026-01-02T00:00:00Z", good1)},
                    true,
                    TabletsOutcome::done,
                    {{"A", good1}, {"B", good1}},
                    false,
                    2},
        KeyringCase{"33 items: all listed", std::nullopt, many(33), true, TabletsOutcome::done,
                    manyExpected(33), false, 33}),
    [](const ::testing::TestParamInfo<KeyringCase>& info) {
      // GoogleTest takes only letters, digits and underscores in a test name and needs each to be
      // unique. So "none, first start" becomes none__first_start, and two cases must differ in
      // more than punctuation.
      std::string name;
      for (const char* at = info.param.what; *at != '\0'; ++at) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can have.
        name += std::isalnum(static_cast<unsigned char>(*at)) != 0 ? *at : '_';
      }
      return name;
    });

// makeFirst is true here, yet no tablet is made: a keyring that cannot be read must not pass for
// an empty one, or a new key would be stored beside those already there. The two causes stay apart
// in the outcome, since a locked keyring can be unlocked and tried again.
TEST(TabletKeyring, ALockedOrFailingKeyringChangesNothing) {
  for (const bool locked : {true, false}) {
    FakeKeychain keychain;
    keychain.setItem(good1);
    locked ? keychain.setLocked(true) : keychain.setReadFails(true);
    const TabletsLoad load = loadTablets(keychain, true, now);
    EXPECT_EQ(load.outcome, locked ? TabletsOutcome::locked : TabletsOutcome::failed);
    EXPECT_TRUE(load.tablets.empty());
    EXPECT_EQ(keychain.item(), good1);
    EXPECT_TRUE(keychain.tablets().empty());
    EXPECT_EQ(keychain.adds(), 0);
  }
}

// Stopped at each change the move makes (the process ends there): the key is in the keyring all along, and
// the next start ends the move with one tablet holding it and no old item.
TEST(TabletKeyring, AMoveStoppedAnywhereLosesNoKeyAndEndsAtTheNextStart) {
  // These are the names the fake gives to its changes as it announces them to beforeChange:
  // storing the new tablet, then removing the old item.
  for (const std::string stopAt : {"add", "removePairing"}) {
    FakeKeychain keychain;
    keychain.setItem(good1);
    keychain.beforeChange = [&](const std::string& change) {
      // The exception leaves loadTablets() at this point, so none of its later steps run, much as
      // if the process had ended.
      if (change == stopAt) throw std::runtime_error("stopped");
    };
    EXPECT_THROW((void)loadTablets(keychain, true, now), std::runtime_error) << stopAt;
    // Either place will do. What must not happen is a moment when neither holds the key, which is
    // why the tablet has to be stored before the old item is removed.
    const bool inOld = keychain.item() == good1;
    const bool inTablet = std::any_of(keychain.tablets().begin(), keychain.tablets().end(),
                                      [](const TabletItem& t) { return t.secret == good1; });
    EXPECT_TRUE(inOld || inTablet) << stopAt;

    // The hook is taken off and the same keychain used again, as the keyring outlives the process.
    // The second load has to cope with whatever the first one left.
    keychain.beforeChange = {};
    const TabletsLoad load = loadTablets(keychain, true, now);
    ASSERT_EQ(load.outcome, TabletsOutcome::done) << stopAt;
    ASSERT_EQ(load.tablets.size(), 1U) << stopAt;
    EXPECT_EQ(load.tablets[0].key, keyFrom(good1)) << stopAt;
    EXPECT_EQ(load.tablets[0].name, "Tablet 1") << stopAt;
    EXPECT_FALSE(keychain.item().has_value()) << stopAt;
    // Had the second load not recognised a key that was already stored, there would be two tablets
    // here with the same secret.
    EXPECT_EQ(keychain.tablets().size(), 1U) << stopAt;
  }
}

// Here the keychain can be read but refuses changes. The load fails instead of going on to the
// removal, so the old item remains the one copy of the key and a later start can try again.
TEST(TabletKeyring, AMoveThatCannotStoreKeepsTheOldItem) {
  FakeKeychain keychain;
  keychain.setItem(good1);
  keychain.setChangeFails(true);
  EXPECT_EQ(loadTablets(keychain, true, now).outcome, TabletsOutcome::failed);
  EXPECT_EQ(keychain.item(), good1);
  EXPECT_TRUE(keychain.tablets().empty());
}

TEST(TabletKeyring, TheMovedTabletIsPairedNowWithAnIdOfItsOwn) {
  FakeKeychain keychain;
  keychain.setItem(good1);
  // makeFirst is false, so the tablet that comes back can only be the moved one.
  const TabletsLoad load = loadTablets(keychain, false, now);
  ASSERT_EQ(load.tablets.size(), 1U);
  // The old item carries no pairing time, so the moved tablet gets the time of the move:
  // 1'800'000'000 s after the epoch, written in UTC.
  EXPECT_EQ(load.tablets[0].paired, "2027-01-15T08:00:00Z");
  EXPECT_EQ(load.tablets[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id returned has to be the one stored, because replacing, renaming and removing find their
  // tablet by it.
  EXPECT_EQ(keychain.tablets()[0].id, load.tablets[0].id);
  EXPECT_NE(newTabletId(), newTabletId());
}

// Builds tablets with the ids idOf(1), idOf(2) and so on in the order of the names, and without
// keys, which the name rules and the look-up do not need.
std::vector<PairedTablet> named(std::vector<std::string> names) {
  std::vector<PairedTablet> tablets;
  int n = 0;
  for (auto& name : names)
    tablets.push_back({idOf(++n), std::move(name), "2026-01-01T00:00:00Z", std::nullopt});
  return tablets;
}

TEST(TabletKeyring, NameRules) {
  const auto tablets = named({"Studio iPad", "Tablet 2"});
  struct Case {
    std::string name;
    bool good;
  };
  // The limit counts characters, not bytes: one two-byte letter and 39 others make 40 and pass.
  // Control characters, a newline among them, and bytes that are not UTF-8 are refused. A name is
  // compared with the others regardless of letter case.
  const std::vector<Case> cases = {
      {"Edit Bay", true},
      {"  Edit Bay  ", true},  // the spaces around are not part of it
      {std::string(40, 'x'), true},
      {std::string(41, 'x'), false},
      {"\xc3\xa9" + std::string(39, 'x'), true},  // 40 characters in 41 bytes
      {"", false},
      {"   ", false},
      {"Edit\nBay", false},
      {"Edit\x7f", false},
      {"\xff\xfe", false},
      {"studio ipad", false},  // another tablet's, letter case aside
      {"Studio iPad", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!tabletNameFault(c.name, tablets).has_value(), c.good) << c.name;
  }
  // The id given last exempts that tablet from the comparison; without it, a tablet could not keep
  // its own name in a rename.
  EXPECT_FALSE(tabletNameFault("Studio iPad", tablets, idOf(1)).has_value()) << "its own name, renaming";
  // The message repeats the name as it was given, not as the other tablet spells it.
  EXPECT_EQ(*tabletNameFault("studio ipad", tablets), "Another tablet is named \"studio ipad\".");
  EXPECT_EQ(tabletName("  Edit Bay \t"), "Edit Bay");
}

// The number starts at one more than the count of tablets and goes up until the name is free,
// letter case aside. One tablet named Studio iPad gives Tablet 2, although Tablet 1 is free. With
// Tablet 2 and tablet 3 the count suggests 3, which is taken, so the result is Tablet 4.
TEST(TabletKeyring, DefaultNamesAreFreeOnes) {
  EXPECT_EQ(defaultTabletName({}), "Tablet 1");
  EXPECT_EQ(defaultTabletName(named({"Studio iPad"})), "Tablet 2");
  EXPECT_EQ(defaultTabletName(named({"Tablet 2", "tablet 3"})), "Tablet 4");
}

TEST(TabletKeyring, FindsOneTabletByNameOrIdAndSaysWhyOtherwise) {
  auto tablets = named({"Studio iPad", "Edit Bay", "0000"});
  // The first two ids share their beginning, to make a short id ambiguous. The ids are set before
  // the table below takes pointers into the vector, which must not grow afterwards.
  tablets[0].id = "abcd0000000000000000000000000001";
  tablets[1].id = "abcd0000000000000000000000000002";
  tablets[2].id = "ef00000000000000000000000000000f";
  struct Case {
    std::string given;
    const PairedTablet* found;
    std::string fault;
  };
  // Four characters are enough for the beginning of an id, three are not: abc begins two ids and
  // is still reported as matching none, while abcd names both. An ambiguous id finds nothing
  // rather than the first match.
  const std::vector<Case> cases = {
      {"Studio iPad", &tablets[0], ""},
      {"studio ipad", &tablets[0], ""},
      {"abcd0000000000000000000000000002", &tablets[1], ""},
      {"ef00", &tablets[2], ""},
      {"0000", &tablets[2], ""},  // the name said in full
      {"abc", nullptr, "No tablet is named \"abc\" or has an id that begins so."},
      {"abcd", nullptr,
       "\"abcd\" matches several tablets: Studio iPad (abcd0000), Edit Bay (abcd0000); give more of the id."},
      {"Nothing", nullptr, "No tablet is named \"Nothing\" or has an id that begins so."},
  };
  for (const auto& c : cases) {
    const TabletFound found = findTablet(c.given, tablets);
    EXPECT_EQ(found.tablet, c.found) << c.given;
    EXPECT_EQ(found.fault, c.fault) << c.given;
  }
}

TEST(TabletKeyring, AddStoresANewTabletOrSaysWhyNot) {
  FakeKeychain keychain;
  const auto tablets = named({"Studio iPad"});
  // Names are checked against the list passed in, not against the keychain, which is empty here.
  // The caller must therefore hand over an up-to-date list. The spaces around the name are dropped
  // before it is stored.
  const TabletAdded added = addTablet(keychain, tablets, " Edit Bay ", now);
  ASSERT_EQ(added.outcome, TabletsOutcome::done);
  EXPECT_EQ(added.tablet.name, "Edit Bay");
  ASSERT_TRUE(added.tablet.key.has_value());
  ASSERT_EQ(keychain.tablets().size(), 1U);
  EXPECT_EQ(keychain.tablets()[0].secret, Bytes(added.tablet.key->begin(), added.tablet.key->end()));
  EXPECT_EQ(keychain.tablets()[0].name, "Edit Bay");

  const TabletAdded taken = addTablet(keychain, tablets, "STUDIO IPAD", now);
  EXPECT_EQ(taken.outcome, TabletsOutcome::failed);
  EXPECT_EQ(taken.fault, "Another tablet is named \"STUDIO IPAD\".");

  std::vector<PairedTablet> full = named({});
  // 32 tablets with names unlike the new one, so the limit is the one reason left to refuse. The
  // table above shows that loading has no such limit: 33 stored items are all listed.
  for (int n = 1; n <= 32; ++n) full.push_back({idOf(n), "T" + std::to_string(n), "", std::nullopt});
  const TabletAdded tooMany = addTablet(keychain, full, "One more", now);
  EXPECT_EQ(tooMany.fault, "32 tablets are paired, the most there can be; remove one first.");
  // Both refusals left the keychain as it was, with the one tablet added first.
  EXPECT_EQ(keychain.tablets().size(), 1U);

  keychain.setLocked(true);
  EXPECT_EQ(addTablet(keychain, tablets, "Locked", now).outcome, TabletsOutcome::locked);
  EXPECT_EQ(keychain.tablets().size(), 1U);
}

// Each change finds its tablet by id and leaves the other alone. An id that is not in the keychain
// is a failure and not a silent success, both for a new key and for a second removal.
TEST(TabletKeyring, ANewKeyReplacesThatTabletsOnly) {
  FakeKeychain keychain;
  keychain.setTablets(
      {item(idOf(1), "A", "2026-01-01T00:00:00Z", good1), item(idOf(2), "B", "2026-01-02T00:00:00Z", good2)});
  const TabletKeyMade made = replaceTabletKey(keychain, idOf(2));
  ASSERT_EQ(made.outcome, TabletsOutcome::done);
  EXPECT_EQ(keychain.tablets()[0].secret, good1);
  // The key returned is the one stored, so the caller can show it without reading the keychain
  // again.
  EXPECT_EQ(keychain.tablets()[1].secret, Bytes(made.key.begin(), made.key.end()));
  EXPECT_NE(keychain.tablets()[1].secret, good2);
  EXPECT_EQ(replaceTabletKey(keychain, idOf(9)).outcome, TabletsOutcome::failed);
  EXPECT_EQ(renameTablet(keychain, idOf(1), " Renamed "), TabletsOutcome::done);
  EXPECT_EQ(keychain.tablets()[0].name, "Renamed");
  EXPECT_EQ(removeTablet(keychain, idOf(1)), TabletsOutcome::done);
  EXPECT_EQ(removeTablet(keychain, idOf(1)), TabletsOutcome::failed);
  ASSERT_EQ(keychain.tablets().size(), 1U);
  EXPECT_EQ(keychain.tablets()[0].name, "B");
}

}  // namespace
}  // namespace quillmote
