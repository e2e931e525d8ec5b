#pragma once
// The TCP port the companion listens on and the tablet connects to; fixed. The build reads it from this line
// for the packaging files and the man pages (CMakeLists.txt): keep it one line.

#include <cstdint>

namespace quillmote::Wire {

inline constexpr std::uint16_t port = 58942;

}  // namespace quillmote::Wire
