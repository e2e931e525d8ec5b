// The secure random source: getrandom(2), which blocks only until the kernel's pool is first seeded.

#include "wire/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "wire/random_source.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::Wire {
namespace {

std::ptrdiff_t systemRandom(void* buffer, std::size_t length, unsigned int flags) {
  return ::getrandom(buffer, length, flags);
}

}  // namespace

void fillRandom(std::span<std::uint8_t> out, RandomSource source) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::ptrdiff_t got = source(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // A source that gives nothing would otherwise keep us here for ever.
    if (got <= 0 || static_cast<std::size_t>(got) > out.size() - filled) throw WireError(WireError::key);
    filled += static_cast<std::size_t>(got);
  }
}

void fillRandom(std::span<std::uint8_t> out) {
  fillRandom(out, systemRandom);
}

std::array<std::uint8_t, 32> randomBytes() {
  std::array<std::uint8_t, 32> bytes{};
  fillRandom(bytes);
  return bytes;
}

PairingKey makeKey() {
  return randomBytes();
}

}  // namespace quillmote::Wire
