// Resolve moves the playhead one frame for each arrow press, so a jog of N frames is N presses.
#include "backend/keys_without_scripting.hpp"

#include "backend/script_bridge.hpp"

namespace quillmote {

std::optional<KeyBurst> keysWithoutScripting(const DeckRequest& request, const KeyMap& keys) {
  if (request.action == "cut" || request.action == "edit" || request.action == "color") {
    return KeyBurst{keys.keyOf(request.action), 1};
  }
  if (request.action == "jog") {
    const std::int64_t frames = scriptValue(request.value);
    if (frames < 0) return KeyBurst{keys.keyOf("jogBack"), static_cast<unsigned>(-frames)};
    return KeyBurst{keys.keyOf("jogForward"), static_cast<unsigned>(frames)};
  }
  return std::nullopt;
}

}  // namespace quillmote
