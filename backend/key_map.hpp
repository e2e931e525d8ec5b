#pragma once
// The key the backend sends for each action that goes by key: Resolve's default keys, or the user's own where
// keys.conf gives one (an editor whose Resolve runs another keyboard preset, or keys of their own). Plain
// values and pure functions; safe on any thread.
//
// keys.conf holds one "action = Key" per line; "#" starts a comment, blank lines are skipped. Key is an X
// keysym name ("F12", "Page_Up", "bracketleft", "U20AC"; a single letter A-Z names its letter's key, as the
// keycap does) after any of "Ctrl+", "Shift+", "Alt+", "Super+" in any order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/key_chord.hpp"

namespace quillmote {

// The actions in the order keys.conf is documented and `quillmote keys` prints them: the thirteen shortcuts,
// then the keys used where Resolve has no scripting (the three pages and the two ways of a jog's arrow).
inline constexpr std::array<std::string_view, 18> keyActions{
    "reverse", "stop",  "play",  "previous", "next", "markIn", "markOut", "viewer",     "insert",
    "append",  "place", "blade", "marker",   "cut",  "edit",   "color",   "jogForward", "jogBack"};

class KeyMap {
 public:
  // Resolve's default keys for every action.
  KeyMap();

  // The key for one of keyActions; nothing for any other name.
  [[nodiscard]] std::optional<KeyChord> keyFor(std::string_view action) const;
  // The same for the senders: NoSymbol for any other name, which the key poster refuses.
  [[nodiscard]] KeyChord keyOf(std::string_view action) const { return keyFor(action).value_or(KeyChord{}); }
  // Whether keys.conf gave that action's key.
  [[nodiscard]] bool fromFile(std::string_view action) const;

  bool operator==(const KeyMap&) const = default;

 private:
  friend std::variant<KeyMap, std::string> parseKeyMap(std::string_view text);
  struct Entry {
    KeyChord key;
    bool fromFile = false;
    bool operator==(const Entry&) const = default;
  };
  std::array<Entry, keyActions.size()> entries_{};
};

// The map a keys.conf text makes, or what is wrong with it: "keys.conf line N: " and the fault (the first
// one; an unknown action, key name or modifier, a modifier given twice, a line without "=" or without a key,
// an action set twice).
[[nodiscard]] std::variant<KeyMap, std::string> parseKeyMap(std::string_view text);

// A key as keys.conf writes it: "Ctrl+Shift+F12", "Ctrl+K" (letters upper-case, as on the keycap).
[[nodiscard]] std::string keyText(KeyChord key);

}  // namespace quillmote
