// Parsing keys.conf; see key_map.hpp. The defaults come from the shortcut table and Resolve's page and jog
// keys, so that there is one copy of each.
#include "backend/key_map.hpp"

#include <algorithm>
#include <cctype>

#include "backend/keysym_names.hpp"
#include "backend/mac_keys.hpp"
#include "backend/shortcuts.hpp"
#include "platform/key_poster.hpp"

namespace quillmote {
namespace {

constexpr std::uint16_t key3 = 0x14;  // kVK_ANSI_3
constexpr std::uint16_t key4 = 0x15;  // kVK_ANSI_4
constexpr std::uint16_t key6 = 0x16;  // kVK_ANSI_6
constexpr std::uint16_t leftArrow = 0x7B;
constexpr std::uint16_t rightArrow = 0x7C;

// Resolve's own keys where it has no scripting connection: Shift-3, Shift-4, Shift-6 for the pages, the
// arrows for a jog (one frame each).
struct OtherDefault {
  std::string_view action;
  std::uint16_t keyCode;
  std::uint64_t flags;
};
constexpr OtherDefault otherDefaults[] = {
    {"cut", key3, maskShift},      {"edit", key4, maskShift}, {"color", key6, maskShift},
    {"jogForward", rightArrow, 0}, {"jogBack", leftArrow, 0},
};

std::optional<std::size_t> actionIndex(std::string_view action) {
  const auto* found = std::find(keyActions.begin(), keyActions.end(), action);
  if (found == keyActions.end()) return std::nullopt;
  return static_cast<std::size_t>(found - keyActions.begin());
}

struct ModifierName {
  std::string_view name;
  std::uint8_t modifier;
};
// In the order keyText writes them.
constexpr ModifierName modifierNames[] = {
    {"Ctrl", modCtrl}, {"Shift", modShift}, {"Alt", modAlt}, {"Super", modSuper}};

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The user's text inside a message: printable ASCII as it is, any other byte as "?", cut at 40 characters.
std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (text.size() > longest) out += "\u2026";
  return out + "\"";
}

std::optional<std::uint32_t> keyNamed(std::string_view name) {
  // A letter names its key, as it is printed on the keycap: "K" is the key that types "k".
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
    return static_cast<std::uint32_t>(name[0] - 'A' + 'a');
  }
  const auto keysym = keysymNamed(name);
  if (!keysym || *keysym == 0xFFFFFF) return std::nullopt;  // VoidSymbol names no key
  return keysym;
}

// One key: modifiers, then the name, joined by "+" (spaces around each part are allowed). Empty when it is
// good, else the fault.
std::string readKey(std::string_view text, KeyChord& key) {
  if (text.ends_with('+')) return "no key after " + quoted(text);
  std::uint8_t modifiers = 0;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    const std::string_view part =
        trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) {
      if (part.empty()) return "no key after " + quoted(text);
      const auto keysym = keyNamed(part);
      if (!keysym) return "unknown key name " + quoted(part);
      key = KeyChord{*keysym, modifiers};
      return {};
    }
    if (part.empty()) return quoted(text) + " has an empty part (the + key is named \"plus\")";
    const auto* modifier =
        std::find_if(std::begin(modifierNames), std::end(modifierNames),
                     [&](const ModifierName& known) { return sameLetters(known.name, part); });
    if (modifier == std::end(modifierNames)) {
      return "unknown modifier " + quoted(part) + " (Ctrl, Shift, Alt or Super)";
    }
    if ((modifiers & modifier->modifier) != 0) return quoted(part) + " given twice";
    modifiers |= modifier->modifier;
    start = plus + 1;
  }
}

}  // namespace

KeyMap::KeyMap() {
  for (const auto& [action, shortcut] : makeShortcuts()) {
    if (const auto index = actionIndex(action)) {
      entries_[*index].key = chordForMacKey(shortcut.keyCode, shortcut.flags).value_or(KeyChord{});
    }
  }
  for (const auto& other : otherDefaults) {
    if (const auto index = actionIndex(other.action)) {
      entries_[*index].key = chordForMacKey(other.keyCode, other.flags).value_or(KeyChord{});
    }
  }
}

std::optional<KeyChord> KeyMap::keyFor(std::string_view action) const {
  const auto index = actionIndex(action);
  if (!index) return std::nullopt;
  return entries_[*index].key;
}

bool KeyMap::fromFile(std::string_view action) const {
  const auto index = actionIndex(action);
  return index && entries_[*index].fromFile;
}

std::variant<KeyMap, std::string> parseKeyMap(std::string_view text) {
  KeyMap map;
  std::array<std::size_t, keyActions.size()> setOnLine{};
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (const auto comment = line.find('#'); comment != std::string_view::npos)
      line = line.substr(0, comment);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty()) continue;

    const std::string where = "keys.conf line " + std::to_string(lineNumber) + ": ";
    const auto equals = line.find('=');
    const std::string_view action = trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos || action.empty()) {
      return where + "expected \"action = Key\", not " + quoted(line);
    }
    const auto index = actionIndex(action);
    if (!index) return where + "unknown action " + quoted(action);
    if (setOnLine[*index] != 0) {
      return where + quoted(action) + " is set again (first on line " + std::to_string(setOnLine[*index]) +
             ")";
    }
    const std::string_view keyPart = trimmed(line.substr(equals + 1));
    if (keyPart.empty()) return where + "no key for " + quoted(action);
    KeyChord key;
    if (std::string fault = readKey(keyPart, key); !fault.empty()) return where + fault;
    setOnLine[*index] = lineNumber;
    map.entries_[*index] = {key, true};
  }
  return map;
}

std::string keyText(KeyChord key) {
  std::string text;
  for (const auto& [name, modifier] : modifierNames) {
    if ((key.modifiers & modifier) != 0) text += std::string(name) + "+";
  }
  if (key.keysym >= 'a' && key.keysym <= 'z') return text + static_cast<char>(key.keysym - 'a' + 'A');
  // The capital's own keysym (from "U004A"): its name alone would read as the letter's key.
  if (key.keysym >= 'A' && key.keysym <= 'Z') {
    return text + "U00" + "0123456789ABCDEF"[key.keysym >> 4] + "0123456789ABCDEF"[key.keysym & 0xF];
  }
  return text + keysymName(key.keysym);
}

}  // namespace quillmote
