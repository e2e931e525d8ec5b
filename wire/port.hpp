#pragma once
// The TCP port the companion listens on and the tablet connects to; fixed.

#include <cstdint>

namespace quillmote::Wire {

inline constexpr std::uint16_t port = 58942;

}  // namespace quillmote::Wire
