#pragma once
// One frame read as its bytes come, whatever does the reading (the companion's completion handlers, the
// tablet's coroutine): the 2-byte length first, checked before any payload buffer exists, then the payload in
// a buffer that grows only as bytes arrive. Pure; a plain value used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/bytes.hpp"

namespace quillmote::Wire {

class FrameReader {
 public:
  // The most the payload buffer grows by before the bytes for it have come.
  static constexpr std::size_t growthStep = 4096;

  // Where the next bytes go: the rest of the length, or room for at most growthStep more of the payload
  // (grown for it now). Empty once the frame is whole.
  [[nodiscard]] std::span<std::uint8_t> space();

  // count bytes (at most space()'s size) came into space(). True once the frame is whole. Throws
  // WireError::invalid the moment a length of 0 or over 16384 is complete, before any payload buffer.
  [[nodiscard]] bool received(std::size_t count);

  // Nothing more came for now: the payload buffer holds only what did while the reader waits.
  void waiting();

  // The whole payload; the reader starts on a new frame.
  [[nodiscard]] Bytes take();

 private:
  std::array<std::uint8_t, 2> prefix_{};
  std::uint8_t prefixRead_ = 0;
  std::size_t length_ = 0;  // of the payload, once the length is in
  std::size_t payloadRead_ = 0;
  Bytes payload_;
};

}  // namespace quillmote::Wire
