#pragma once
// Translates macOS virtual key codes and modifier flags, as the shortcut table carries them, into the keys
// the key poster sends (X keysyms and modifiers). Pure functions, safe on any thread.

#include <cstdint>
#include <optional>

#include "platform/key_chord.hpp"

namespace quillmote {

// The X keysym of the key at the macOS key position (letters as their lower-case keysym); nothing for a code
// without a key on a PC keyboard.
[[nodiscard]] std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode);

// Shift for maskShift, Ctrl for maskCommand (Linux programs use Ctrl where macOS ones use Cmd); other flags
// add nothing.
[[nodiscard]] std::uint8_t modifiersForMacFlags(std::uint64_t flags);

// Both at once; nothing for a code without a key.
[[nodiscard]] std::optional<KeyChord> chordForMacKey(std::uint16_t keyCode, std::uint64_t flags);

}  // namespace quillmote
