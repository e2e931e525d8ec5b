#pragma once
// Frame and seal: the bytes of one exchange. Pure functions, safe on any thread at once.
//   frame          = 2-byte big-endian length L (1..16384), then L payload bytes
//   sealed payload = 12-byte nonce | ciphertext | 16-byte tag   (AES-256-GCM)
//   associated data = the 32 challenge bytes, then the direction byte

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "wire/bytes.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

enum class SealDirection : std::uint8_t { request = 0x00, reply = 0x01 };

inline constexpr std::size_t maxFramePayload = 16384;
inline constexpr std::size_t sealOverhead = 12 + 16;

namespace Wire {

// Encodes the record, seals it under key with a fresh random nonce. Throws WireError::key when no random
// bytes are to be had, WireError::invalid when the cipher yields no combined form.
[[nodiscard]] Bytes seal(const DeckRequest& record, const PairingKey& key, ByteView challenge,
                         SealDirection direction);
[[nodiscard]] Bytes seal(const DeckReply& record, const PairingKey& key, ByteView challenge,
                         SealDirection direction);

// Opens and decodes. Throws WireError::key for a payload under 28 bytes or one that does not authenticate;
// the JSON library's exception when the plaintext is not the record's JSON form.
template <class Record>
[[nodiscard]] Record open(ByteView payload, const PairingKey& key, ByteView challenge,
                          SealDirection direction);
template <>
[[nodiscard]] DeckRequest open<DeckRequest>(ByteView, const PairingKey&, ByteView, SealDirection);
template <>
[[nodiscard]] DeckReply open<DeckReply>(ByteView, const PairingKey&, ByteView, SealDirection);

// The plaintext open() decodes, or nothing where open() throws WireError::key: for a caller that tries
// several keys, which would otherwise pay for an exception at each wrong one.
[[nodiscard]] std::optional<std::string> openText(ByteView payload, const PairingKey& key, ByteView challenge,
                                                  SealDirection direction);

// Length prefix + payload in one buffer. Throws WireError::invalid for an empty or over-long payload.
[[nodiscard]] Bytes frame(ByteView payload);

// The payload length announced by a frame's two prefix bytes. Throws WireError::invalid for 0 or > 16384.
[[nodiscard]] std::size_t frameLength(std::uint8_t high, std::uint8_t low);

}  // namespace Wire
}  // namespace quillmote
