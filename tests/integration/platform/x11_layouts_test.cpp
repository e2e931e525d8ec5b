// Keys at a Qt stand-in Resolve on every kind of keyboard layout (setxkbmap): each shortcut must arrive as
// the keysym and modifiers meant and fire its shortcut once, a keysym the layout lacks included, and the
// keymap must be the same after every command as before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backend/key_map.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "qt_key_app.hpp"
#include "session_helpers.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

constexpr unsigned group2 = 0x2000;  // the event state's group bits for the second group

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The server's whole keymap as xkbcomp prints it.
std::string keymap() {
  std::string text;
  std::FILE* out = popen("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null", "r");
  if (out == nullptr) return text;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
  pclose(out);
  return text;
}

constexpr std::uint32_t keyF35 = 0xffe0;  // keyF35: on no key of any layout here

// A layout for one test, with the given group made active; "us" and its group again afterwards. (The locked
// group outlives a setxkbmap: a second group locked earlier would be active again in the next layout with
// two.)
class Layout {
 public:
  explicit Layout(const std::string& layouts, unsigned group = 0) {
    run("setxkbmap " + layouts);
    lockKeyboardGroup(group);
  }
  ~Layout() {
    run("setxkbmap us");
    lockKeyboardGroup(0);
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
};

struct Shortcut {
  const char* action;
  const char* keysym;  // as Qt decodes it
  unsigned modifiers;  // the state's modifier bits
  bool latinLetter;    // on a key that the Cyrillic group gives another symbol
};
constexpr Shortcut shortcuts[] = {
    {"reverse", "j", 0, true},    {"stop", "k", 0, true},     {"play", "l", 0, true},
    {"previous", "Up", 0, false}, {"next", "Down", 0, false}, {"markIn", "i", 0, true},
    {"markOut", "o", 0, true},    {"viewer", "q", 0, true},   {"insert", "F9", 0, false},
    {"append", "F12", 1, false},  {"place", "F12", 0, false}, {"blade", "b", 4, true},
    {"marker", "m", 0, true},
};

struct LayoutCase {
  const char* layouts;
  unsigned group;       // made active
  unsigned latinGroup;  // group bits with which the Latin letters arrive
  unsigned otherGroup;  // and the other keys
};

// One poster for the whole table: each layout is set while it keeps its connection, as a user's would be.
TEST(KeyboardLayouts, EveryShortcutArrivesAsMeantAndFiresOnceWithTheKeymapUnchanged) {
  const LayoutCase layouts[] = {
      {"us", 0, 0, 0},
      {"de", 0, 0, 0},
      {"fr", 0, 0, 0},
      {"ru,us", 0, group2, 0},       // the letters only in the second group
      {"ru", 0, 0, 0},               // no Latin group at all: a spare keycode carries the letters
      {"us,de", 1, group2, group2},  // the active second group has them all
  };
  const KeyMap keys;
  X11KeyPoster poster;
  for (const LayoutCase& layout : layouts) {
    SCOPED_TRACE(layout.layouts);
    const Layout set(layout.layouts, layout.group);
    const QtKeyApp app;
    const std::string before = keymap();
    ASSERT_FALSE(before.empty());
    std::vector<std::string> expected;
    for (const Shortcut& shortcut : shortcuts) {
      EXPECT_EQ(poster.post(app.app(), *keys.keyFor(shortcut.action), noDeadline), KeyPostOutcome::posted)
          << shortcut.action;
      const unsigned group = shortcut.latinLetter ? layout.latinGroup : layout.otherGroup;
      expected.push_back(std::string("key ") + shortcut.keysym + " " +
                         std::to_string(shortcut.modifiers | group));
      expected.push_back(std::string("shortcut ") + shortcut.action);
      EXPECT_EQ(keymap(), before) << "after " << shortcut.action;
    }
    EXPECT_EQ(app.waitForLines(expected.size()), expected);
  }
}

// Keysyms on a shift level: the level's own modifiers go with the key (AltGr on de, Shift for AZERTY's
// digits), and the command's own are added to them.
TEST(KeyboardLayouts, AKeysymOnAShiftLevelArrivesWithTheLevelsModifiers) {
  struct Case {
    const char* layouts;
    KeyChord key;
    const char* arrives;
  };
  const Case cases[] = {
      {"de", {'@', 0}, "key at 128"},  // AltGr+q: Level3 is Mod5
      {"fr", {'4', 0}, "key 4 1"},     // the digits are Shift's on AZERTY
      {"fr", {'4', modCtrl}, "key 4 5"},
      {"us", {'$', 0}, "key dollar 1"},
      {"us", {'b', modShift | modCtrl}, "key B 5"},  // Shift makes it the capital, as a real key does
  };
  X11KeyPoster poster;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " " + c.arrives);
    const Layout set(c.layouts);
    const QtKeyApp app;
    EXPECT_EQ(poster.post(app.app(), c.key, noDeadline), KeyPostOutcome::posted);
    EXPECT_EQ(app.waitForLines(1), std::vector<std::string>{c.arrives});
  }
}

// The layout changes between two commands on the poster's kept connection: the second key goes where the
// new layout has it (de swaps y and z), and an active group switched meanwhile is the one used.
TEST(KeyboardLayouts, ALayoutChangedBetweenTwoCommandsCountsFromTheNext) {
  const QtKeyApp app;
  X11KeyPoster poster;
  const KeyChord y{'y', 0};
  EXPECT_EQ(poster.post(app.app(), y, noDeadline), KeyPostOutcome::posted);
  {
    const Layout german("de");
    EXPECT_EQ(poster.post(app.app(), y, noDeadline), KeyPostOutcome::posted);
  }
  {
    const Layout twoGroups("us,de");
    EXPECT_EQ(poster.post(app.app(), y, noDeadline), KeyPostOutcome::posted);
    lockKeyboardGroup(1);
    EXPECT_EQ(poster.post(app.app(), y, noDeadline), KeyPostOutcome::posted);
  }
  const std::vector<std::string> expected{"key y 0", "key y 0", "key y 0", "key y " + std::to_string(group2)};
  EXPECT_EQ(app.waitForLines(expected.size()), expected);
}

// A keysym on no key, sent to a window that goes between the binding of the spare keycode and the send: the
// key is refused, and the spare key is put back all the same; so it is after a burst.
TEST(KeyboardLayouts, TheSpareKeyIsPutBackAfterAFailedSendAndAfterABurst) {
  const Layout cyrillic("ru");
  const std::string before = keymap();
  {
    std::optional<TestWindow> vanishing{std::in_place};
    X11KeyPoster poster(std::make_shared<x11::KeptConnection>(), [&] { vanishing.reset(); });
    EXPECT_EQ(poster.post(ResolveApp{getpid()}, {'b', modCtrl}, noDeadline), KeyPostOutcome::couldNotCreate);
  }
  EXPECT_EQ(keymap(), before);

  const QtKeyApp app;
  X11KeyPoster poster;
  EXPECT_EQ(poster.postRepeated(app.app(), {'l', 0}, 40, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(keymap(), before);
  const std::vector<std::string> presses(40, "key l 0");
  auto lines = app.waitForLines(80);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("shortcut"); });
  EXPECT_EQ(lines, presses);
}

// Every keycode without symbols taken (as on a keymap that binds them all): a keysym on no key cannot be
// sent, and nothing is.
TEST(KeyboardLayouts, AKeysymOnNoKeyWithNoSpareKeycodeLeftIsRefused) {
  const Layout cyrillic("ru");
  bindEveryEmptyKeycode(keyF35);
  const QtKeyApp app;
  X11KeyPoster poster;
  EXPECT_EQ(poster.post(app.app(), {'b', 0}, noDeadline), KeyPostOutcome::couldNotCreate);
  EXPECT_EQ(poster.post(app.app(), {keyF35, 0}, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(app.waitForLines(1), std::vector<std::string>{"key F35 0"});
}

}  // namespace
}  // namespace quillmote
