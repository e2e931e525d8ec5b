#pragma once
// The secure random source (getrandom) for challenges, nonces and pairing keys. Safe on any thread.

#include <array>
#include <cstdint>

#include "wire/bytes.hpp"

namespace quillmote::Wire {

// 32 bytes from getrandom(2). Throws WireError::key when the source fails.
[[nodiscard]] std::array<std::uint8_t, 32> randomBytes();

// A new pairing key: randomBytes(). Throws WireError::key as that does.
[[nodiscard]] PairingKey makeKey();

}  // namespace quillmote::Wire
