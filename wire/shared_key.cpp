// See shared_key.hpp.
#include "wire/shared_key.hpp"

#include <openssl/crypto.h>

namespace quillmote {

void wipe(std::span<std::uint8_t> bytes) noexcept {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

SharedKey shareKey(PairingKey& key) {
  auto* kept = new PairingKey(key);
  wipe(key);
  return SharedKey(kept, [](const PairingKey* gone) {
    auto* bytes = const_cast<PairingKey*>(gone);  // its own allocation, made writable above
    wipe(*bytes);
    delete bytes;
  });
}

}  // namespace quillmote
