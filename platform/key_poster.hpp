#pragma once
// Posts key presses (down, then up) to the running Resolve, so that they cannot land in another application.
// Call from one thread only (the backend calls from its desktop thread); implementations may keep a
// connection between calls.

#include <cstdint>

#include "platform/deadline.hpp"
#include "platform/key_chord.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

// macOS modifier flags, as the shortcut table carries them (backend/mac_keys.hpp turns them into a KeyChord).
inline constexpr std::uint64_t maskShift = 0x20000;
inline constexpr std::uint64_t maskCommand = 0x100000;

enum class KeyPostOutcome {
  posted,          // key down and key up were both posted
  couldNotCreate,  // no event could be made for this key (NoSymbol, or no keyboard key could carry it), or
                   // none reach Resolve (it has no window, or its window went before the send); nothing was
                   // posted
  tooLate,         // the deadline had passed when the keys were about to go: nothing was posted
};

class KeyPoster {
 public:
  virtual ~KeyPoster() = default;

  // Resolve must read the chord's keysym with exactly the chord's modifiers held, whatever the keyboard
  // layout (the level and group that select the keysym are the poster's business). The deadline is checked
  // right before the send, after every look-up that may wait for the desktop: once it has passed, nothing is
  // sent (tooLate).
  [[nodiscard]] virtual KeyPostOutcome post(const ResolveApp& app, KeyChord key, Deadline deadline) = 0;

  // presses presses of one key, in order and back to back (a jog burst); posted when every one was. This
  // default posts them one by one and stops at the first that fails; implementations that can check
  // everything first and send the burst at once override it.
  [[nodiscard]] virtual KeyPostOutcome postRepeated(const ResolveApp& app, KeyChord key, unsigned presses,
                                                    Deadline deadline) {
    for (unsigned i = 0; i < presses; ++i) {
      const KeyPostOutcome outcome = post(app, key, deadline);
      if (outcome != KeyPostOutcome::posted) return i == 0 ? outcome : KeyPostOutcome::couldNotCreate;
    }
    return KeyPostOutcome::posted;
  }
};

}  // namespace quillmote
