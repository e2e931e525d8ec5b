#pragma once
// The secure random source (getrandom) for challenges, nonces and pairing keys. Safe on any thread.

#include <array>
#include <cstdint>
#include <span>

#include "wire/bytes.hpp"

namespace quillmote::Wire {

// 32 bytes for a challenge: getrandom(2) output through fillPublicRandom. Throws WireError::key when the
// source fails.
[[nodiscard]] std::array<std::uint8_t, 32> randomBytes();

// A new pairing key: 32 bytes straight from getrandom(2). Throws WireError::key as that does.
[[nodiscard]] PairingKey makeKey();

// Fills out with getrandom(2) output for values that are public once used (challenges, nonces): drawn a
// kilobyte at a time per thread, which spares a system call per draw (two per exchange). Throws
// WireError::key when the source fails.
void fillPublicRandom(std::span<std::uint8_t> out);

}  // namespace quillmote::Wire
