#pragma once
// Resolve's own default keys for the scripted actions that have one, for a Resolve that runs without external
// scripting (its free edition, or Studio with External scripting off). Pure; safe on any thread.

#include <cstdint>
#include <optional>

#include "wire/deck_records.hpp"

namespace quillmote {

// presses presses of one key (a macOS virtual key code and macOS modifier flags, as the shortcut table's).
struct KeyBurst {
  std::uint16_t keyCode;
  std::uint64_t flags;
  unsigned presses;
};

// "cut" Shift-3, "edit" Shift-4, "color" Shift-6 (Resolve's page keys); "jog" N the Right Arrow N times, or
// the Left Arrow -N times, N clamped as the script clamps it (no press for 0). Nothing for any other action:
// "status" has no key.
[[nodiscard]] std::optional<KeyBurst> keysWithoutScripting(const DeckRequest& request);

}  // namespace quillmote
