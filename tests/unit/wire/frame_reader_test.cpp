// One frame read as its bytes come: the length checked before any payload buffer, the buffer never far
// ahead of the bytes, the same payload however the bytes are split.
#include "wire/frame_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::Wire {
namespace {

// Feeds bytes in pieces of at most piece bytes, as a socket might hand them over; the payload once whole.
std::optional<Bytes> feed(FrameReader& reader, ByteView bytes, std::size_t piece) {
  while (!bytes.empty()) {
    const std::span<std::uint8_t> space = reader.space();
    const std::size_t count = std::min({piece, space.size(), bytes.size()});
    std::copy_n(bytes.begin(), count, space.begin());
    bytes = bytes.subspan(count);
    if (reader.received(count)) return reader.take();
    reader.waiting();
  }
  return std::nullopt;
}

Bytes payloadOf(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return payload;
}

TEST(FrameReader, GivesThePayloadHoweverTheBytesAreSplit) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{100}, FrameReader::growthStep + 1, maxFramePayload}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5000}}) {
      FrameReader reader;
      const Bytes payload = payloadOf(size);
      EXPECT_EQ(feed(reader, frame(payload), piece), payload) << size << " in pieces of " << piece;
      // The reader starts on a new frame.
      EXPECT_EQ(feed(reader, frame(payloadOf(3)), piece), payloadOf(3));
    }
  }
}

TEST(FrameReader, RefusesABadLengthBeforeAnyPayloadBuffer) {
  struct Case {
    std::uint8_t high;
    std::uint8_t low;
  };
  for (const Case c : {Case{0x00, 0x00}, Case{0x40, 0x01}, Case{0xff, 0xff}}) {
    FrameReader reader;
    std::span<std::uint8_t> space = reader.space();
    ASSERT_EQ(space.size(), 2U);
    space[0] = c.high;
    ASSERT_FALSE(reader.received(1));
    space = reader.space();
    ASSERT_EQ(space.size(), 1U) << "the rest of the length, nothing of the payload";
    space[0] = c.low;
    EXPECT_THROW((void)reader.received(1), WireError) << int{c.high} << " " << int{c.low};
  }
}

// A peer that announces 16 KB and sends little costs little: the room offered is a step at most, and while
// the reader waits it holds only what came.
TEST(FrameReader, GrowsItsBufferOnlyAsTheBytesCome) {
  FrameReader reader;
  const Bytes framed = frame(payloadOf(maxFramePayload));
  ASSERT_FALSE(feed(reader, ByteView(framed).first(2), 2));
  EXPECT_EQ(reader.space().size(), FrameReader::growthStep);
  ASSERT_FALSE(reader.received(10));
  reader.waiting();
  const std::span<std::uint8_t> next = reader.space();
  EXPECT_EQ(next.size(), FrameReader::growthStep);
  std::copy_n(framed.begin() + 12, next.size(), next.begin());
  ASSERT_FALSE(reader.received(next.size()));
}

}  // namespace
}  // namespace quillmote::Wire
