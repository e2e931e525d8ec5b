#pragma once
// Byte strings and fixed-size keys shared by every layer.
// Plain values; safe to copy between threads.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmote {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t pairingKeySize = 32;
inline constexpr std::size_t challengeSize = 32;

// The 32 raw bytes of the pairing key: the AES-256 key of every seal.
using PairingKey = std::array<std::uint8_t, pairingKeySize>;

}  // namespace quillmote
