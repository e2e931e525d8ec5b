// Resolve moves the playhead one frame for each arrow press, so a jog of N frames is N presses.
#include "backend/keys_without_scripting.hpp"

#include "backend/script_bridge.hpp"

namespace quillmote {

std::optional<KeyBurst> keysWithoutScripting(const DeckRequest& request, const KeyMap& keys) {
  if (request.action == "cut" || request.action == "edit" || request.action == "color") {
    return KeyBurst{keys.keyFor(request.action).value_or(KeyChord{}), 1};
  }
  if (request.action == "jog") {
    const std::int64_t frames = scriptValue(request.value);
    if (frames < 0)
      return KeyBurst{keys.keyFor("jogBack").value_or(KeyChord{}), static_cast<unsigned>(-frames)};
    return KeyBurst{keys.keyFor("jogForward").value_or(KeyChord{}), static_cast<unsigned>(frames)};
  }
  return std::nullopt;
}

}  // namespace quillmote
