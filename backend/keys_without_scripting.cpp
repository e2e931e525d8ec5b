// Resolve moves the playhead one frame for each arrow press, so a jog of N frames is N presses.
#include "backend/keys_without_scripting.hpp"

#include "backend/script_bridge.hpp"
#include "platform/key_poster.hpp"

namespace quillmote {
namespace {

constexpr std::uint16_t key3 = 0x14;  // kVK_ANSI_3
constexpr std::uint16_t key4 = 0x15;  // kVK_ANSI_4
constexpr std::uint16_t key6 = 0x16;  // kVK_ANSI_6
constexpr std::uint16_t leftArrow = 0x7B;
constexpr std::uint16_t rightArrow = 0x7C;

}  // namespace

std::optional<KeyBurst> keysWithoutScripting(const DeckRequest& request) {
  if (request.action == "cut") return KeyBurst{key3, maskShift, 1};
  if (request.action == "edit") return KeyBurst{key4, maskShift, 1};
  if (request.action == "color") return KeyBurst{key6, maskShift, 1};
  if (request.action == "jog") {
    const std::int64_t frames = scriptValue(request.value);
    if (frames < 0) return KeyBurst{leftArrow, 0, static_cast<unsigned>(-frames)};
    return KeyBurst{rightArrow, 0, static_cast<unsigned>(frames)};
  }
  return std::nullopt;
}

}  // namespace quillmote
