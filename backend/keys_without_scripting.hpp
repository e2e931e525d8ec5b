#pragma once
// The keys for the scripted actions that have one, for a Resolve that runs without external scripting (its
// free edition, or Studio with External scripting off). Pure; safe on any thread.

#include <optional>

#include "backend/key_map.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

// presses presses of one key.
struct KeyBurst {
  KeyChord key;
  unsigned presses;
};

// "cut", "edit", "color": the page's key; "jog" N: the jogForward key N times, or the jogBack key -N times, N
// clamped as the script clamps it (no press for 0). By default these are Resolve's own keys (Shift-3,
// Shift-4, Shift-6, the Right and Left Arrows). Nothing for any other action: "status" has no key.
[[nodiscard]] std::optional<KeyBurst> keysWithoutScripting(const DeckRequest& request, const KeyMap& keys);

}  // namespace quillmote
