#pragma once
// AES-256-GCM with a caller-given 96-bit nonce and a 128-bit tag: the cipher under Wire::seal and Wire::open,
// open to known-answer tests. Safe on any thread at once: each thread keeps its own keyed cipher
// contexts, one for sealing and one for opening.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/bytes.hpp"

namespace quillmote::Wire {

inline constexpr std::size_t gcmNonceSize = 12;
inline constexpr std::size_t gcmTagSize = 16;
using GcmNonce = std::array<std::uint8_t, gcmNonceSize>;

// Writes nonce | ciphertext | tag into `out`, which must hold exactly plaintext.size() + 28 bytes. The
// authenticated data is the parts of `aad` one after the other. Throws std::runtime_error carrying the
// cipher's own message when the cipher fails, std::invalid_argument for an `out` of the wrong size.
void gcmSeal(std::span<std::uint8_t> out, ByteView plaintext, const PairingKey& key, const GcmNonce& nonce,
             std::span<const ByteView> aad);

// Decrypts and verifies the combined form `sealed` (nonce | ciphertext | tag) into `plaintext`, which must
// hold exactly sealed.size() - 28 bytes. False for a short payload, a wrong size or anything that does not
// authenticate; `plaintext` is then zeroed.
[[nodiscard]] bool gcmOpen(std::span<std::uint8_t> plaintext, ByteView sealed, const PairingKey& key,
                           std::span<const ByteView> aad);

}  // namespace quillmote::Wire
