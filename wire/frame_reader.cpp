// The payload buffer is grown before each read and cut back to what came after it, so its size is never
// more than growthStep beyond the bytes the peer sent.
#include "wire/frame_reader.hpp"

#include <algorithm>
#include <utility>

#include "wire/seal.hpp"

namespace quillmote::Wire {

std::span<std::uint8_t> FrameReader::space() {
  if (prefixRead_ < prefix_.size()) return std::span(prefix_).subspan(prefixRead_);
  if (payloadRead_ == length_) return {};
  payload_.resize(payloadRead_ + std::min(length_ - payloadRead_, growthStep));
  return std::span(payload_).subspan(payloadRead_);
}

bool FrameReader::received(std::size_t count) {
  if (prefixRead_ < prefix_.size()) {
    prefixRead_ = static_cast<std::uint8_t>(prefixRead_ + count);
    if (prefixRead_ < prefix_.size()) return false;
    length_ = frameLength(prefix_[0], prefix_[1]);
    return false;
  }
  payloadRead_ += count;
  payload_.resize(payloadRead_);
  return payloadRead_ == length_;
}

void FrameReader::waiting() {
  payload_.resize(payloadRead_);
  payload_.shrink_to_fit();
}

Bytes FrameReader::take() {
  Bytes payload = std::move(payload_);
  *this = FrameReader{};
  return payload;
}

}  // namespace quillmote::Wire
