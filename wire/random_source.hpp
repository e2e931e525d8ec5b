#pragma once
// The loop behind Wire::randomBytes, open to tests: fills a buffer from a getrandom-shaped source.
// Safe on any thread as long as the source is.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmote::Wire {

// Shaped like getrandom(2): fills up to `length` bytes, returns how many, or -1 with errno set.
using RandomSource = std::ptrdiff_t (*)(void* buffer, std::size_t length, unsigned int flags);

// Fills all of `out` from `source`, retrying interrupted (EINTR) and short reads. Throws WireError::key when
// the source reports any other failure or stops giving bytes.
void fillRandom(std::span<std::uint8_t> out, RandomSource source);

// The same from getrandom(2) itself.
void fillRandom(std::span<std::uint8_t> out);

}  // namespace quillmote::Wire
