#pragma once
// The shortcut table's keys (macOS key positions and flags) as the key poster takes them; NoSymbol for a
// position without a PC key.

#include "backend/mac_keys.hpp"

namespace quillmote::testing {

inline KeyChord macKey(std::uint16_t keyCode, std::uint64_t flags) {
  return chordForMacKey(keyCode, flags).value_or(KeyChord{});
}

}  // namespace quillmote::testing
