#pragma once
// Translates macOS virtual key codes and modifier flags, as the shortcut table carries them, into X keysyms
// and X event state bits. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>

namespace quillmote::x11 {

// The X keysym of the key at the macOS key position (letters as their lower-case keysym); nothing for a code
// without a key on a PC keyboard.
[[nodiscard]] std::optional<unsigned long> keysymForMacKeyCode(std::uint16_t keyCode);

// The X modifier state for macOS flags: Shift for maskShift, Control for maskCommand (Linux programs use Ctrl
// where macOS ones use Cmd); other flags add nothing.
[[nodiscard]] unsigned int stateForMacFlags(std::uint64_t flags);

}  // namespace quillmote::x11
