// Seal and frame: one JSON text per payload, sealed under the pairing key with a fresh nonce.
// A seal costs a nonce from the thread's pool of getrandom(2) output and one allocation for the payload; the
// plaintext is encrypted straight into it.

#include "wire/seal.hpp"

#include <algorithm>
#include <string>

#include "wire/aes_gcm.hpp"
#include "wire/random.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::Wire {
namespace {

ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The challenge and the direction byte go in as associated data: authenticated, though not part of
// the JSON. The opener must supply the same two values, so a reply does not open as a request, nor
// under another challenge.
Bytes sealText(std::string_view json, const PairingKey& key, ByteView challenge, SealDirection direction) {
  // Drawn anew on each call, because GCM loses its protection once a nonce repeats under the same
  // key.
  GcmNonce nonce;
  fillPublicRandom(nonce);
  const std::uint8_t directionByte = static_cast<std::uint8_t>(direction);
  const ByteView aad[] = {challenge, ByteView(&directionByte, 1)};
  Bytes payload(json.size() + sealOverhead);
  gcmSeal(payload, bytesOf(json), key, nonce, aad);
  return payload;
}

}  // namespace

std::optional<std::string> openText(ByteView payload, const PairingKey& key, ByteView challenge,
                                    SealDirection direction) {
  // Keeps the unsigned subtraction below from wrapping. A payload of exactly sealOverhead bytes
  // passes and can only yield an empty text, which fromJson then refuses.
  if (payload.size() < sealOverhead) return std::nullopt;
  const std::uint8_t directionByte = static_cast<std::uint8_t>(direction);
  const ByteView aad[] = {challenge, ByteView(&directionByte, 1)};
  std::string text(payload.size() - sealOverhead, '\0');
  const std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  // On failure the buffer is dropped, so no unauthenticated text reaches the JSON reader.
  if (!gcmOpen(out, payload, key, aad)) return std::nullopt;
  return text;
}

Bytes seal(const DeckRequest& record, const PairingKey& key, ByteView challenge, SealDirection direction) {
  return sealText(toJson(record), key, challenge, direction);
}

Bytes seal(const DeckReply& record, const PairingKey& key, ByteView challenge, SealDirection direction) {
  return sealText(toJson(record), key, challenge, direction);
}

// Fails in two ways: WireError::key when the payload is too short or does not authenticate, and
// the JSON library's exception when the opened text is no valid record.
template <>
DeckRequest open<DeckRequest>(ByteView payload, const PairingKey& key, ByteView challenge,
                              SealDirection direction) {
  const auto text = openText(payload, key, challenge, direction);
  if (!text) throw WireError(WireError::key);
  return fromJson<DeckRequest>(*text);
}

template <>
DeckReply open<DeckReply>(ByteView payload, const PairingKey& key, ByteView challenge,
                          SealDirection direction) {
  const auto text = openText(payload, key, challenge, direction);
  if (!text) throw WireError(WireError::key);
  return fromJson<DeckReply>(*text);
}

// Refuses the same sizes as frameLength, so a frame built here passes the receiver's check. The
// length goes high byte first: 300 bytes give 1 and 44.
Bytes frame(ByteView payload) {
  if (payload.empty() || payload.size() > maxFramePayload) throw WireError(WireError::invalid);
  Bytes out(payload.size() + 2);
  out[0] = static_cast<std::uint8_t>(payload.size() / 256);
  out[1] = static_cast<std::uint8_t>(payload.size() % 256);
  std::copy(payload.begin(), payload.end(), out.begin() + 2);
  return out;
}

// Two bytes can express up to 65535, so the limit is checked here, before FrameReader sizes a
// buffer from the result.
std::size_t frameLength(std::uint8_t high, std::uint8_t low) {
  const std::size_t length = std::size_t{high} * 256 + low;
  if (length == 0 || length > maxFramePayload) throw WireError(WireError::invalid);
  return length;
}

}  // namespace quillmote::Wire
