// The secure random source: getrandom(2), which blocks only until the kernel's pool is first seeded.

#include "wire/random.hpp"

#include <sys/random.h>

#include <algorithm>

#include "wire/random_source.hpp"
#include "wire/system_call_error.hpp"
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
    const std::ptrdiff_t got =
        retryInterrupted([&] { return source(out.data() + filled, out.size() - filled, 0); });
    // A source that gives nothing would otherwise keep us here for ever.
    if (got <= 0 || static_cast<std::size_t>(got) > out.size() - filled) throw WireError(WireError::key);
    filled += static_cast<std::size_t>(got);
  }
}

void fillRandom(std::span<std::uint8_t> out) {
  fillRandom(out, systemRandom);
}

void fillPublicRandom(std::span<std::uint8_t> out) {
  // Every byte is handed out once; the pool is the thread's own, so threads never share a draw. The process
  // never forks without exec'ing at once (scripts are started with posix_spawn), so no copy of a pool lives
  // on.
  thread_local struct Pool {
    std::array<std::uint8_t, 1024> bytes{};
    std::size_t used = bytes.size();
  } pool;
  if (out.size() > pool.bytes.size()) {
    fillRandom(out);
    return;
  }
  if (pool.bytes.size() - pool.used < out.size()) {
    fillRandom(pool.bytes);
    pool.used = 0;
  }
  std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), out.size(), out.begin());
  pool.used += out.size();
}

std::array<std::uint8_t, 32> randomBytes() {
  std::array<std::uint8_t, 32> bytes{};
  fillPublicRandom(bytes);
  return bytes;
}

PairingKey makeKey() {
  PairingKey key{};
  fillRandom(key);  // a secret: straight from the kernel, never through a pool
  return key;
}

}  // namespace quillmote::Wire
