#pragma once
// One key and the modifiers held with it, as the key poster sends it: the key is named by its X keysym, the
// numbering of X11/keysymdef.h (Unicode characters are 0x1000000 + their code point there), which names a
// symbol and not a key position. Plain values; safe on any thread.

#include <cstdint>

namespace quillmote {

// The modifiers a key can be held with; any combination.
enum KeyModifier : std::uint8_t {
  modShift = 1,
  modCtrl = 2,
  modAlt = 4,
  modSuper = 8,
};
inline constexpr std::uint8_t allKeyModifiers = modShift | modCtrl | modAlt | modSuper;

struct KeyChord {
  std::uint32_t keysym = 0;  // 0 (NoSymbol) names no key
  std::uint8_t modifiers = 0;
  bool operator==(const KeyChord&) const = default;
};

}  // namespace quillmote
