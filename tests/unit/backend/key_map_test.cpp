// keys.conf: each form it takes, each fault with its message, the file read and read again.
#include "backend/key_map.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "backend/keys_file.hpp"
#include "backend/keysym_names.hpp"

namespace quillmote {

// Exercises keys.conf at three levels: text parsed in memory, chords written as text and read
// back, and real files read from a temporary directory. parseKeyMap returns either a KeyMap or a
// fault message, and small helpers unwrap each side so that the tests compare plain values. A
// default-constructed KeyMap is the baseline throughout: what a file leaves unset must equal it.
// PrintTo has to stay outside the unnamed namespace, because gtest finds it by argument-dependent
// lookup in KeyChord's own namespace; without it, failures would not show a chord as its text.
inline void PrintTo(const KeyChord& key, std::ostream* out) {
  *out << keyText(key);
}

namespace {

constexpr std::uint32_t keyF12 = 0xffc9;
constexpr std::uint32_t keySpace = 0x20;

// ADD_FAILURE marks the test failed but does not stop it, so a fault is reported with the parser's
// own words and the caller carries on with the default map.
KeyMap parsed(std::string_view text) {
  auto result = parseKeyMap(text);
  if (const auto* fault = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << *fault;
    return KeyMap{};
  }
  return std::get<KeyMap>(result);
}

// Text that is accepted by mistake comes back as a readable marker, so the comparison fails with a
// clear difference instead of an exception from std::get.
std::string fault(std::string_view text) {
  auto result = parseKeyMap(text);
  if (const auto* problem = std::get_if<std::string>(&result)) return *problem;
  return "<no fault>";
}

// The table must stand in the order of keyActions, since one index walks both.
TEST(KeyMap, DefaultsAreResolvesKeysForEveryAction) {
  const KeyMap keys;
  const std::pair<const char*, const char*> expected[] = {
      {"reverse", "J"},        {"stop", "K"},           {"play", "L"},       {"previous", "Up"},
      {"next", "Down"},        {"markIn", "I"},         {"markOut", "O"},    {"viewer", "Q"},
      {"insert", "F9"},        {"append", "Shift+F12"}, {"place", "F12"},    {"blade", "Ctrl+B"},
      {"marker", "M"},         {"cut", "Shift+3"},      {"edit", "Shift+4"}, {"color", "Shift+6"},
      {"jogForward", "Right"}, {"jogBack", "Left"},
  };
  // A fatal check, because the loop below is bounded by keyActions and would read past the end of
  // a shorter table.
  ASSERT_EQ(std::size(expected), keyActions.size());
  for (std::size_t i = 0; i < keyActions.size(); ++i) {
    EXPECT_EQ(keyActions[i], expected[i].first);
    EXPECT_EQ(keyText(*keys.keyFor(expected[i].first)), expected[i].second) << expected[i].first;
    // fromFile tells a key set by keys.conf from a default, even where the two chords might be
    // equal.
    EXPECT_FALSE(keys.fromFile(expected[i].first));
  }
  // The backend takes both names as requests, but neither has a key, so the result is empty and
  // not some fallback chord.
  EXPECT_FALSE(keys.keyFor("ripple"));
  EXPECT_FALSE(keys.keyFor("status"));
}

TEST(KeyMap, EachFormOfALineGivesItsKey) {
  struct Case {
    const char* text;
    const char* action;
    KeyChord key;
  };
  // Spaces around "=" and "+" are optional, modifier names ignore case, and a trailing carriage
  // return is dropped. A U name beyond Latin-1 becomes 0x1000000 plus the code point: U20AC gives
  // 0x10020ac, while U0041 gives plain 0x41.
  const Case cases[] = {
      {"blade = Ctrl+K", "blade", {'k', modCtrl}},  // a letter names its key, as the keycap does
      {"blade = Ctrl+k", "blade", {'k', modCtrl}},
      {"append = Shift+F12", "append", {keyF12, modShift}},
      {"edit = Shift+4", "edit", {'4', modShift}},
      {"play=l", "play", {'l', 0}},
      {"  stop =\tSuper+Alt+Shift+Ctrl+space   # all four, any order", "stop", {keySpace, allKeyModifiers}},
      {"marker = shift+CTRL+m", "marker", {'m', modShift | modCtrl}},
      {"cut = Ctrl + plus", "cut", {'+', modCtrl}},
      {"jogForward = Page_Down\r", "jogForward", {0xff56, 0}},
      {"jogBack = bracketleft", "jogBack", {'[', 0}},
      {"viewer = U20AC", "viewer", {0x10020ac, 0}},  // the Unicode form
      {"viewer = U0041", "viewer", {'A', 0}},        // Latin-1 keysyms are their own code points
      {"insert = XF86AudioPlay", "insert", {0x1008ff14, 0}},
      {"color = Cyrillic_de", "color", {0x6c4, 0}},
      {"# a comment\n\n   \nmarkIn = Alt+i\n", "markIn", {'i', modAlt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyMap keys = parsed(c.text);
    EXPECT_EQ(keys.keyFor(c.action), c.key);
    EXPECT_TRUE(keys.fromFile(c.action));
    // The other actions keep Resolve's keys.
    for (const auto action : keyActions) {
      // Guards against a line that spills over: setting one action may not disturb another's
      // default.
      if (action != c.action) {
        EXPECT_EQ(keys.keyFor(action), KeyMap{}.keyFor(action)) << action;
      }
    }
  }
  EXPECT_EQ(parsed(""), KeyMap{});
  EXPECT_EQ(parsed("# nothing but this\n\n"), KeyMap{});
  // The example of the README and quillmote(1).
  const KeyMap premiere = parsed(
      "# Resolve on a Premiere Pro keyboard preset\nblade = Ctrl+K     # Add Edit\ninsert = comma\n"
      "place = period     # Overwrite\n");
  EXPECT_EQ(premiere.keyFor("blade"), (KeyChord{'k', modCtrl}));
  EXPECT_EQ(premiere.keyFor("insert"), (KeyChord{',', 0}));
  EXPECT_EQ(premiere.keyFor("place"), (KeyChord{'.', 0}));
}

TEST(KeyMap, EachFaultIsNamedWithItsLine) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"blade Ctrl+K", R"(keys.conf line 1: expected "action = Key", not "blade Ctrl+K")"},
      {" = K", R"(keys.conf line 1: expected "action = Key", not "= K")"},
      {"blades = Ctrl+K", R"(keys.conf line 1: unknown action "blades")"},
      {"ripple = F5", R"(keys.conf line 1: unknown action "ripple")"},
      {"Blade = Ctrl+K", R"(keys.conf line 1: unknown action "Blade")"},
      {"blade = Ctrl+Kay", R"(keys.conf line 1: unknown key name "Kay")"},
      {"blade = VoidSymbol", R"(keys.conf line 1: unknown key name "VoidSymbol")"},
      {"blade = u20ac", R"(keys.conf line 1: unknown key name "u20ac")"},
      {"blade = Hyper+K", R"(keys.conf line 1: unknown modifier "Hyper" (Ctrl, Shift, Alt or Super))"},
      {"blade = Cmd+K", R"(keys.conf line 1: unknown modifier "Cmd" (Ctrl, Shift, Alt or Super))"},
      {"blade = Ctrl+Shift+ctrl+K", R"(keys.conf line 1: "ctrl" given twice)"},
      {"blade =   # nothing", R"(keys.conf line 1: no key for "blade")"},
      {"blade = Ctrl+", R"(keys.conf line 1: no key after "Ctrl+")"},
      {"blade = Ctrl++K", R"(keys.conf line 1: "Ctrl++K" has an empty part (the + key is named "plus"))"},
      {"blade = K+", R"(keys.conf line 1: no key after "K+")"},
      {"play = L\nblade = B\nplay = K", R"(keys.conf line 3: "play" is set again (first on line 1))"},
      {"# one\n\nstop = K\r\nplay = \xc3\xa9", R"(keys.conf line 4: unknown key name "??")"},
      {"play = L\nplay = L", R"(keys.conf line 2: "play" is set again (first on line 1))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fault(c.text), c.fault) << c.text;
  }
  // A long name is cut in the message.
  EXPECT_EQ(fault("play = " + std::string(60, 'x')),
            "keys.conf line 1: unknown key name \"" + std::string(40, 'x') + "\u2026\"");
}

TEST(KeyMap, KeyTextReadsBackAsTheSameKey) {
  for (const auto action : keyActions) {
    const KeyChord key = *KeyMap{}.keyFor(action);
    const std::string line = std::string(action) + " = " + keyText(key);
    EXPECT_EQ(parsed(line).keyFor(action), key) << line;
  }
  // The capital 'J' is the hard one: a bare letter reads as its lower-case keysym, so "J" would
  // come back as 'j' and keyText has to spell this chord differently.
  const KeyChord odd[] = {{0x10020ac, modSuper}, {0x1008ff14, modAlt | modShift}, {'[', 0}, {'J', 0}};
  for (const KeyChord key : odd) {
    EXPECT_EQ(parsed("play = " + keyText(key)).keyFor("play"), key) << keyText(key);
  }
  // The same character has two keysyms: the older 0x20ac carries a name, while the Unicode form
  // 0x10020ac falls back to its U spelling.
  EXPECT_EQ(keysymName(0x20ac), "EuroSign");
  EXPECT_EQ(keysymName(0x10020ac), "U20AC");  // a Unicode keysym without a name of its own
  EXPECT_EQ(keysymName(0x1012345), "U12345");
}

class KeysFileTest : public ::testing::Test {
 protected:
  KeysFileTest() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal; dir_ copies the result before the array goes away.
    char pattern[] = "/tmp/quillmote-keys-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~KeysFileTest() override { std::filesystem::remove_all(dir_); }
  // The temporary stream truncates the file and closes it at the end of the statement, so the text
  // is complete before the next read.
  void write(const std::string& text) { std::ofstream(file()) << text; }
  [[nodiscard]] std::filesystem::path file() const { return dir_ / "keys.conf"; }
  static std::string faultOf(const std::variant<KeyMap, std::string>& read) {
    if (const auto* problem = std::get_if<std::string>(&read)) return *problem;
    return "<no fault>";
  }
  std::filesystem::path dir_;
};

TEST_F(KeysFileTest, AMissingFileIsResolvesKeysAndAnUnreadableOneAFault) {
  EXPECT_EQ(std::get<KeyMap>(readKeysFile(file())), KeyMap{});
  // An empty path counts as no file, which is what keysFilePath gives when it finds no home.
  EXPECT_EQ(std::get<KeyMap>(readKeysFile({})), KeyMap{});
  // With the second argument true the file is required, so its absence turns from defaults into a
  // fault.
  EXPECT_EQ(faultOf(readKeysFile(file(), true)),
            "keys.conf: cannot read " + file().string() + ": No such file or directory");
  // A directory under the file's name exists but cannot be read as text, which must not pass for a
  // missing file. It has to be removed before write can create a regular file there.
  std::filesystem::create_directory(file());
  EXPECT_EQ(faultOf(readKeysFile(file())), "keys.conf: cannot read " + file().string() + ": Is a directory");
  std::filesystem::remove(file());
  // One byte over the limit, 65537 in all, and a single comment line, so only the size can be the
  // reason for the fault.
  write(std::string(64 * 1024 + 1, '#'));
  EXPECT_EQ(faultOf(readKeysFile(file())),
            "keys.conf: cannot read " + file().string() + ": larger than 64 KiB");
  write("blade = Ctrl+K\nplay = Nope\n");
  EXPECT_EQ(faultOf(readKeysFile(file())), "keys.conf line 2: unknown key name \"Nope\"");
}

TEST_F(KeysFileTest, TheFileIsReadAgainAndABadOneKeepsTheKeysInEffect) {
  KeysFile keys(file());
  EXPECT_EQ(keys.current(), KeyMap{});
  write("blade = Ctrl+K\n");
  EXPECT_EQ(keys.current().keyFor("blade"), (KeyChord{'k', modCtrl}));
  // A reader that compared only size and whole-second modification time would miss this change and
  // still answer Ctrl+K.
  write("blade = Ctrl+J\n");  // same size, same second
  EXPECT_EQ(keys.current().keyFor("blade"), (KeyChord{'j', modCtrl}));
  // A faulty file is rejected as a whole, and the last good map stays: blade keeps Ctrl+J and play
  // its default.
  write("blade = Ctrl+J\nplay = Nope\n");
  EXPECT_EQ(keys.current().keyFor("blade"), (KeyChord{'j', modCtrl}));
  EXPECT_EQ(keys.current().keyFor("play"), KeyMap{}.keyFor("play"));
  // Removal is not a fault: it drops the kept keys and brings back the defaults.
  std::filesystem::remove(file());
  EXPECT_EQ(keys.current(), KeyMap{});
}

TEST(KeysFilePath, IsUnderXdgConfigHomeOrHome) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied now, because the setenv calls below may invalidate what getenv returned; afterwards
  // savedConfig serves only to tell whether the variable was set.
  const std::string config = savedConfig != nullptr ? savedConfig : "";
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(keysFilePath(), "/somewhere/config/quillmote/keys.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/editor", 1);
  EXPECT_EQ(keysFilePath(), "/home/editor/.config/quillmote/keys.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(keysFilePath(), "/home/editor/.config/quillmote/keys.conf");
  unsetenv("HOME");
  EXPECT_EQ(keysFilePath(), "");
  if (savedConfig != nullptr) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace quillmote
