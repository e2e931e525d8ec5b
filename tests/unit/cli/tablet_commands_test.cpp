// The tablet commands over a fake keyring: what each says and changes on its main path, every refusal
// (which changes nothing), the list in both forms, and a locked or failing keyring.
#include "cli/tablet_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/fake_keychain.hpp"

namespace quillmote::cli {
namespace {

using namespace std::chrono_literals;

// Runs the list, rename, remove and pair commands on a FakeKeychain and checks what they print,
// their exit status and the items left behind. A test fills the keyring, calls a command with the
// fixed time now, then reads the CommandText and the keyring again. In the cases here, status 0
// means done, 2 that the request does not fit the tablets there are, and 1 that the keyring failed
// or a key cannot be used. pairingKeyFor returns a key besides its text, and the tests compare
// that key with the secret stored.
const auto now = std::chrono::system_clock::time_point{} + 1'800'000'000s;  // 2027-01-15T08:00:00Z
// Shared because every command is expected to say the same about a locked keyring, word for word.
const std::string lockedLine =
    "The login keyring is locked; unlock it, or give the key with --key-file FILE.\n";

// Each id is 32 hex digits, of which the commands print the first eight. The first digits also
// work as a name: "1a2b" finds this tablet, "abcd" fits both of the others, and "abcd1" is enough
// to tell those two apart.
const std::string studioId = "1a2b3c4d00000000000000000000aaaa";
const std::string bayId = "abcd1111000000000000000000000bbb";
const std::string spareId = "abcd2222000000000000000000000ccc";

// Three tablets: two whose ids share "abcd", one of them holding a 31-byte secret.
std::vector<TabletItem> threeTablets() {
  // Each secret is filled with its own byte value, so a key that ended up with the wrong tablet
  // would show in a comparison.
  return {{studioId, "Studio iPad", "2027-01-04T05:10:23Z", Bytes(32, 1)},
          {bayId, "Edit Bay", "2027-01-05T09:00:00Z", Bytes(32, 2)},
          {spareId, "Spare", "2027-01-06T10:00:00Z", Bytes(31, 3)}};
}

using Snapshot = std::vector<std::tuple<std::string, std::string, std::string, Bytes>>;
// Copies every field, the secret included, so a later comparison notices a changed key as well as
// a changed name. Sorting puts the tuples in order of id, which makes the result independent of
// the order in the keyring and lets a test know which entry comes first.
Snapshot snapshot(const FakeKeychain& keychain) {
  Snapshot items;
  for (const auto& t : keychain.tablets()) items.emplace_back(t.id, t.name, t.paired, t.secret);
  std::sort(items.begin(), items.end());
  return items;
}

// Compares the name exactly, letter case included, whereas the commands ignore case. It returns
// null when there is no match. The tests look the item up again after each command instead of
// keeping the pointer across a change.
const TabletItem* itemNamed(const FakeKeychain& keychain, const std::string& name) {
  for (const auto& t : keychain.tablets()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The key and the stored secret are of different types; this brings the key into the secret's type
// so that EXPECT_EQ can compare them.
Bytes bytesOf(const PairingKey& key) {
  return Bytes(key.begin(), key.end());
}

// Builds distinct tablets for the limit of 32. The index is padded in front with the hex digit e
// to 32 characters: 7 gives 31 times e and then 7, and 31 gives 30 times e and then 31. Names
// count from one, so the last of 32 is "Tablet 32".
std::vector<TabletItem> manyTablets(std::size_t count) {
  std::vector<TabletItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    items.push_back({std::string(32 - n.size(), 'e') + n, "Tablet " + std::to_string(i + 1),
                     "2027-01-04T05:10:23Z", Bytes(32, static_cast<std::uint8_t>(i))});
  }
  return items;
}

// One row of the refusal table: the tablets to begin with, the command to run on them, and the
// status and error text it must give. Standard output and the unchanged keyring are the same
// demand for every row, so they are checked in the loop.
struct Refusal {
  const char* what;
  std::vector<TabletItem> items;
  std::function<CommandText(FakeKeychain&)> command;
  int status;
  std::string err;  // the whole of standard error
};

// Asks for a new tablet of this name; the tablet field stays unset, so no existing one is chosen.
PairTablet adding(const std::string& name) {
  PairTablet which;
  which.add = name;
  return which;
}
// Chooses an existing tablet by its name or the first digits of its id. With newKey the tablet
// gets another key; without it the present key is shown.
PairTablet naming(const std::string& name, bool newKey = false) {
  PairTablet which;
  which.tablet = name;
  which.newKey = newKey;
  return which;
}
// Names no tablet, so the command has to find it by itself. That works when exactly one is paired;
// with several, or with a new key wanted and none there, it is refused.
PairTablet onlyTablet(bool newKey = false) {
  PairTablet which;
  which.newKey = newKey;
  return which;
}

// Drops the key and keeps the text, which lets pairing commands stand in the same tables as those
// that return a CommandText directly.
CommandText pairOf(FakeKeychain& keychain, const PairTablet& which) {
  return pairingKeyFor(keychain, which, now).said;
}

TEST(TabletCommands, EveryRefusalSaysWhyOnStandardErrorAndChangesNothing) {
  // The name limit is tested one past its edge, 41 characters against 40, as is the number of
  // tablets, a 33rd against 32. Clashes ignore letter case, so "edit bay" is taken by "Edit Bay".
  // The last row alone has status 1: the tablet is found, but its 31-byte key cannot be used.
  const std::vector<Refusal> cases = {
      {"rename of an unknown name", threeTablets(),
       [](FakeKeychain& k) { return renameTabletCommand(k, "Kitchen", "Den", now); }, 2,
       "No tablet is named \"Kitchen\" or has an id that begins so.\n"},
      {"remove by an ambiguous id prefix", threeTablets(),
       [](FakeKeychain& k) { return removeTabletCommand(k, "abcd", now); }, 2,
       "\"abcd\" matches several tablets: Edit Bay (abcd1111), Spare (abcd2222); give more of the id.\n"},
      {"rename to a taken name, in another letter case", threeTablets(),
       [](FakeKeychain& k) { return renameTabletCommand(k, "Spare", "edit bay", now); }, 2,
       "Another tablet is named \"edit bay\".\n"},
      {"rename to a name too long", threeTablets(),
       [](FakeKeychain& k) { return renameTabletCommand(k, "1a2b", std::string(41, 'x'), now); }, 2,
       "A tablet's name is at most 40 characters.\n"},
      {"rename to a blank name", threeTablets(),
       [](FakeKeychain& k) { return renameTabletCommand(k, "1a2b", "  ", now); }, 2,
       "Give the tablet a name.\n"},
      {"add of a taken name", threeTablets(),
       [](FakeKeychain& k) { return pairOf(k, adding("STUDIO IPAD")); }, 2,
       "Another tablet is named \"STUDIO IPAD\".\n"},
      {"add of a name too long",
       {},
       [](FakeKeychain& k) { return pairOf(k, adding(std::string(41, 'y'))); },
       2,
       "A tablet's name is at most 40 characters.\n"},
      {"add of a 33rd tablet", manyTablets(32), [](FakeKeychain& k) { return pairOf(k, adding("One more")); },
       2, "32 tablets are paired, the most there can be; remove one first.\n"},
      {"pair with several and no --tablet", threeTablets(), [](FakeKeychain& k) { return pairOf(k, {}); }, 2,
       "Several tablets are paired; choose one with --tablet NAME (its name, or its id's first digits):\n"
       "  1a2b3c4d  Studio iPad\n  abcd1111  Edit Bay\n  abcd2222  Spare\n"},
      {"a new key with several and no --tablet", threeTablets(),
       [](FakeKeychain& k) { return pairOf(k, onlyTablet(true)); }, 2,
       "Several tablets are paired; choose one with --tablet NAME (its name, or its id's first digits):\n"
       "  1a2b3c4d  Studio iPad\n  abcd1111  Edit Bay\n  abcd2222  Spare\n"},
      {"a new key with no tablet",
       {},
       [](FakeKeychain& k) { return pairOf(k, onlyTablet(true)); },
       2,
       "No tablet is paired; add one with `quillmote pair --add NAME`.\n"},
      {"pair of an unknown tablet", threeTablets(),
       [](FakeKeychain& k) { return pairOf(k, naming("Kitchen")); }, 2,
       "No tablet is named \"Kitchen\" or has an id that begins so.\n"},
      {"a new key for an ambiguous prefix", threeTablets(),
       [](FakeKeychain& k) { return pairOf(k, naming("abcd", true)); }, 2,
       "\"abcd\" matches several tablets: Edit Bay (abcd1111), Spare (abcd2222); give more of the id.\n"},
      {"pair of a tablet whose key is not 32 bytes", threeTablets(),
       [](FakeKeychain& k) { return pairOf(k, naming("spare")); }, 1,
       "The key of the tablet \"Spare\" (abcd2222) is not 32 bytes, so no tablet can pair with it; give it a "
       "new "
       "one with `quillmote pair --new-key --tablet abcd2222`.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new keyring for each row, so nothing one command did can reach the next.
    FakeKeychain keychain;
    keychain.setTablets(c.items);
    // Has to be taken before the command runs, since the keyring is compared with it afterwards.
    const Snapshot before = snapshot(keychain);
    const CommandText said = c.command(keychain);
    EXPECT_EQ(said.status, c.status);
    EXPECT_EQ(said.err, c.err);
    EXPECT_EQ(said.out, "");
    EXPECT_EQ(snapshot(keychain), before);
    // The snapshots would also match if an item had been added and taken away again; the count of
    // adds rules that out.
    EXPECT_EQ(keychain.adds(), 0);
  }
}

TEST(TabletCommands, RenameAndRemoveChangeOnlyTheTabletNamed) {
  FakeKeychain keychain;
  keychain.setTablets(threeTablets());
  // Five digits of the id are enough where "abcd" would be ambiguous. The blanks around the new
  // name are cut off, as the message and the stored name both show.
  const CommandText renamed = renameTabletCommand(keychain, "abcd1", "  Colour Suite ", now);
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed the tablet \"Edit Bay\" (abcd1111) to \"Colour Suite\".\n");
  ASSERT_NE(itemNamed(keychain, "Colour Suite"), nullptr);
  // The id stays the same under the new name, so the tablet was renamed in place and not replaced
  // by a new item.
  EXPECT_EQ(itemNamed(keychain, "Colour Suite")->id, bayId);
  // Its own name in another case is no clash.
  EXPECT_EQ(renameTabletCommand(keychain, "colour suite", "COLOUR SUITE", now).status, 0);

  const CommandText removed = removeTabletCommand(keychain, "studio ipad", now);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "Removed the tablet \"Studio iPad\" (1a2b3c4d): it can no longer control this computer. Other "
            "tablets keep working.\n");
  // The snapshot is sorted by id, so "abcd1111" comes before "abcd2222", and Edit Bay, by now
  // renamed, is entry 0.
  const Snapshot left = snapshot(keychain);
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(std::get<0>(left[0]), bayId);
  // The renamed tablet still holds its own key of twos, so neither two renames nor the removal of
  // another tablet touched it.
  EXPECT_EQ(std::get<3>(left[0]), Bytes(32, 2));
  EXPECT_EQ(std::get<0>(left[1]), spareId);
}

TEST(TabletCommands, RemoveAllTakesEveryTabletAndTheItemOfASingleKey) {
  FakeKeychain keychain;
  keychain.setTablets(threeTablets());
  keychain.setItem(
      Bytes(32, 9));  // an earlier version's key: moved into a tablet, then removed with the rest
  const CommandText removed = removeAllTabletsCommand(keychain, now);
  EXPECT_EQ(removed.status, 0) << removed.err;
  // Ends at the opening bracket, because the id of "Tablet 1" is made when the old key is moved
  // and cannot be known beforehand. The beginning and the end of the output are therefore checked
  // separately.
  const std::string listed =
      "Removed the tablet \"Studio iPad\" (1a2b3c4d).\n"
      "Removed the tablet \"Edit Bay\" (abcd1111).\n"
      "Removed the tablet \"Spare\" (abcd2222).\n"
      "Removed the tablet \"Tablet 1\" (";
  const std::string last =
      "No tablet can control this computer now; add one with `quillmote pair --add NAME`.\n";
  EXPECT_EQ(removed.out.substr(0, listed.size()), listed);
  EXPECT_TRUE(removed.out.ends_with(").\n" + last)) << removed.out;
  EXPECT_TRUE(keychain.tablets().empty());
  // The old item has to be gone as well as the tablets; if it stayed, its key could come back as a
  // tablet.
  EXPECT_FALSE(keychain.item());

  // With nothing left to remove the command succeeds with status 0, so running it twice does no
  // harm.
  const CommandText again = removeAllTabletsCommand(keychain, now);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "No tablet was paired.\n");
}

TEST(TabletCommands, PairShowsTheChosenTabletsKeyAndANewKeyIsThatTabletsAlone) {
  FakeKeychain keychain;
  // A plain pair on an empty keyring pairs "Tablet 1", as the first start does; then it is the only one.
  const PairKey first = pairingKeyFor(keychain, {}, now);
  ASSERT_EQ(first.said.status, 0) << first.said.err;
  ASSERT_EQ(keychain.tablets().size(), 1U);
  EXPECT_EQ(keychain.tablets()[0].name, "Tablet 1");
  EXPECT_EQ(keychain.tablets()[0].secret, bytesOf(first.key));
  // A second plain pair shows the key that is already there. If it made a new one, a tablet paired
  // from the first code would be shut out.
  EXPECT_EQ(bytesOf(pairingKeyFor(keychain, {}, now).key), bytesOf(first.key));

  // The blanks around the name are cut off before it is stored, so the look-ups that follow use
  // "Studio iPad".
  const PairKey added = pairingKeyFor(keychain, adding(" Studio iPad "), now);
  ASSERT_EQ(added.said.status, 0) << added.said.err;
  ASSERT_NE(itemNamed(keychain, "Studio iPad"), nullptr);
  EXPECT_EQ(itemNamed(keychain, "Studio iPad")->secret, bytesOf(added.key));
  EXPECT_EQ(itemNamed(keychain, "Studio iPad")->paired, "2027-01-15T08:00:00Z");
  EXPECT_NE(bytesOf(added.key), bytesOf(first.key));

  // The id was made during the call, so its first digits are read back from the keyring. From here
  // on each call names its tablet, since a plain pair is refused once two are paired.
  const std::string studioPrefix = itemNamed(keychain, "Studio iPad")->id.substr(0, 6);
  EXPECT_EQ(bytesOf(pairingKeyFor(keychain, naming(studioPrefix), now).key), bytesOf(added.key));
  EXPECT_EQ(bytesOf(pairingKeyFor(keychain, naming("tablet 1"), now).key), bytesOf(first.key));

  // Replaces the key under the same name. The checks below want three things: a key that differs
  // from the old one, the same key in the keyring, and no change to the other tablet.
  const PairKey replaced = pairingKeyFor(keychain, naming("Studio iPad", true), now);
  ASSERT_EQ(replaced.said.status, 0) << replaced.said.err;
  EXPECT_NE(bytesOf(replaced.key), bytesOf(added.key));
  EXPECT_EQ(itemNamed(keychain, "Studio iPad")->secret, bytesOf(replaced.key));
  EXPECT_EQ(itemNamed(keychain, "Tablet 1")->secret, bytesOf(first.key)) << "another tablet's key changed";
  // Still two tablets: the new key went into the existing item instead of a further one.
  EXPECT_EQ(keychain.tablets().size(), 2U);
}

TEST(TabletCommands, ANewKeyMendsATabletWhoseKeyIsNot32Bytes) {
  FakeKeychain keychain;
  // The third of the three is Spare, with its 31-byte secret. As the only tablet here it needs no
  // name, and asking for a new key is accepted where showing the present one would be refused with
  // status 1.
  keychain.setTablets({threeTablets()[2]});
  const PairKey mended = pairingKeyFor(keychain, onlyTablet(true), now);
  ASSERT_EQ(mended.said.status, 0) << mended.said.err;
  EXPECT_EQ(keychain.tablets()[0].secret, bytesOf(mended.key));
}

TEST(TabletCommands, OnlyAPlainPairMakesTheFirstTablet) {
  // "Tablet 1" is the very name a plain pair would give the first tablet, yet asking for it by
  // name must not create it; nor may asking for a new key.
  for (const PairTablet& which : {naming("Tablet 1"), onlyTablet(true)}) {
    FakeKeychain keychain;
    const CommandText said = pairingKeyFor(keychain, which, now).said;
    EXPECT_EQ(said.status, 2);
    EXPECT_EQ(said.err, "No tablet is paired; add one with `quillmote pair --add NAME`.\n");
    EXPECT_TRUE(keychain.tablets().empty());
  }
  FakeKeychain keychain;
  // An empty list is an answer and not a refusal, so the advice goes to standard output. The JSON
  // form gives an empty array instead, which a program can parse like any other list.
  const CommandText listed = listTablets(keychain, {}, false, now);
  EXPECT_EQ(listed.out, "No tablet is paired; add one with `quillmote pair --add NAME`.\n");
  EXPECT_EQ(listTablets(keychain, {}, true, now).out, "[]\n");
  EXPECT_TRUE(keychain.tablets().empty());
  // Listing only reads: unlike a plain pair, it makes no first tablet on an empty keyring.
  EXPECT_EQ(keychain.adds(), 0);
}

TEST(TabletCommands, ListShowsEachTabletWithItsLastContactAndMarksAnUnusableKey) {
  FakeKeychain keychain;
  auto items = threeTablets();
  // The blank after \x07 is needed in the literal: a hex escape takes in every hex digit that
  // follows, so a B directly behind it would become part of the number.
  items[1].name = "Edit\x1b]0;owned\x07 Bay";  // a label another program wrote, escape sequence and all
  keychain.setTablets(items);
  // Contacts are keyed by the full tablet id. The first lies 90 seconds before now, which gives
  // 07:58:30 in the list; the two tablets without an entry are shown as "never".
  const std::map<std::string, KeptContact> contacts = {
      {studioId, {now - 90s, "192.168.1.23", "play"}},
      {"ffff0000000000000000000000000000", {now, "10.0.0.9", "stop"}},  // a removed tablet's: not listed
  };
  const CommandText listed = listTablets(keychain, contacts, false, now);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  // Each control character is printed as U+FFFD, the three bytes EF BF BD, while the printable
  // rest of the sequence stays. Column width counts characters and not bytes: the changed name is
  // 18 characters long, so the NAME column is 18 wide plus two blanks.
  EXPECT_EQ(listed.out,
            "ID        NAME                PAIRED                LAST CONTACT\n"
            "1a2b3c4d  Studio iPad         2027-01-04T05:10:23Z  2027-01-15T07:58:30Z from 192.168.1.23\n"
            "abcd1111  Edit\xEF\xBF\xBD]0;owned\xEF\xBF\xBD Bay  2027-01-05T09:00:00Z  never\n"
            "abcd2222  Spare               2027-01-06T10:00:00Z  never  (its key is not 32 bytes: it opens "
            "nothing)\n");

  const CommandText json = listTablets(keychain, contacts, true, now);
  ASSERT_EQ(json.status, 0);
  // Comparing parsed values leaves the order of keys and the spacing free. The JSON keeps the name
  // exactly as stored, control characters and all, in place of the substitutes used in the table.
  const auto parsed = nlohmann::json::parse(json.out);
  const auto expected = nlohmann::json::parse(R"([
    {"id": "1a2b3c4d00000000000000000000aaaa", "name": "Studio iPad", "paired": "2027-01-04T05:10:23Z",
     "lastContact": {"at": "2027-01-15T07:58:30Z", "address": "192.168.1.23", "action": "play"},
     "keyUsable": true},
    {"id": "abcd1111000000000000000000000bbb", "name": "Edit\u001b]0;owned\u0007 Bay",
     "paired": "2027-01-05T09:00:00Z", "lastContact": null, "keyUsable": true},
    {"id": "abcd2222000000000000000000000ccc", "name": "Spare", "paired": "2027-01-06T10:00:00Z",
     "lastContact": null, "keyUsable": false}])");
  EXPECT_EQ(parsed, expected) << json.out;
  // Parsing would turn an escaped and a raw control character into the same name, so the text
  // itself has to be searched as well.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << "a raw escape reached standard output";
}

TEST(TabletCommands, ALockedOrFailingKeyringIsSaidAndNothingChanges) {
  struct Command {
    const char* what;
    std::function<CommandText(FakeKeychain&)> run;
  };
  // Covers both commands that only read and those that change something, since each has to read
  // the keyring before it can do its work.
  const std::vector<Command> commands = {
      {"list", [](FakeKeychain& k) { return listTablets(k, {}, false, now); }},
      {"rename", [](FakeKeychain& k) { return renameTabletCommand(k, "Spare", "Den", now); }},
      {"remove", [](FakeKeychain& k) { return removeTabletCommand(k, "Spare", now); }},
      {"remove all", [](FakeKeychain& k) { return removeAllTabletsCommand(k, now); }},
      {"pair", [](FakeKeychain& k) { return pairOf(k, naming("Edit Bay")); }},
      {"add", [](FakeKeychain& k) { return pairOf(k, adding("Den")); }},
      {"new key", [](FakeKeychain& k) { return pairOf(k, naming("Edit Bay", true)); }},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.what);
    FakeKeychain locked;
    locked.setTablets(threeTablets());
    // Locked only after the tablets are in place, so the keyring does hold items that the command
    // cannot reach.
    locked.setLocked(true);
    const CommandText saidLocked = command.run(locked);
    EXPECT_EQ(saidLocked.status, 1);
    EXPECT_EQ(saidLocked.err, lockedLine);
    EXPECT_EQ(saidLocked.out, "");
    // A locked keyring is reported and left locked; the command must not try to unlock it.
    EXPECT_EQ(locked.unlocks(), 0) << "asked for a prompt";

    FakeKeychain failing;
    failing.setTablets(threeTablets());
    // A failed read is told apart from a locked keyring: the status is 1 for both, but the message
    // differs.
    failing.setReadFails(true);
    const CommandText saidFailed = command.run(failing);
    EXPECT_EQ(saidFailed.status, 1);
    EXPECT_EQ(saidFailed.err, "Check the pairing key on this computer.\n");
    // Both keyrings began with the same three tablets, so a change made to just one of them would
    // show here.
    EXPECT_EQ(snapshot(failing), snapshot(locked));
  }
}

TEST(TabletCommands, AChangeTheKeyringRefusesIsSaidWithExitStatus1) {
  FakeKeychain keychain;
  keychain.setTablets(threeTablets());
  // Only changes fail; reading still works. The commands therefore find their tablet and meet the
  // failure when they try to write, which is why the message can name the tablet.
  keychain.setChangeFails(true);
  const Snapshot before = snapshot(keychain);
  EXPECT_EQ(renameTabletCommand(keychain, "Spare", "Den", now).err,
            "The login keyring did not change the tablet \"Spare\" (abcd2222).\n");
  EXPECT_EQ(removeTabletCommand(keychain, "Spare", now).status, 1);
  EXPECT_EQ(pairOf(keychain, naming("Spare", true)).status, 1);
  // An add has no existing tablet to name, so it gives the general message instead.
  EXPECT_EQ(pairOf(keychain, adding("Den")).err, "Check the pairing key on this computer.\n");
  // remove --all stops at the first refusal and says what it removed before.
  int removals = 0;
  keychain.setChangeFails(false);
  // The hook runs before a change is carried out and turns the failures on at the second removal.
  // Studio iPad is gone by then, Edit Bay is refused, and Spare is not tried.
  keychain.beforeChange = [&](const std::string& change) {
    if (change == "remove" && ++removals == 2) keychain.setChangeFails(true);
  };
  const CommandText all = removeAllTabletsCommand(keychain, now);
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, "Removed the tablet \"Studio iPad\" (1a2b3c4d).\n");
  EXPECT_EQ(all.err, "The login keyring did not change the tablet \"Edit Bay\" (abcd1111).\n");
  // The snapshot from the start still serves, because the four refused commands above changed
  // nothing: three tablets less the one removed leaves two.
  EXPECT_EQ(snapshot(keychain).size(), before.size() - 1);
}

}  // namespace
}  // namespace quillmote::cli
