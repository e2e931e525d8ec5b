// See companion_key.hpp.

#include "service/companion_key.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "wire/random.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {

std::optional<PairingKey> loadOrCreatePairingKey(Keychain& keychain) {
  return std::visit(
      [&keychain](auto&& found) -> std::optional<PairingKey> {
        using Found = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<Found, Bytes>) {
          // Another length means someone else's value sits under our name: leave it for the user to look at.
          if (found.size() != pairingKeySize) return std::nullopt;
          PairingKey key{};
          std::copy(found.begin(), found.end(), key.begin());
          wipe(found);  // the caller keeps the one copy it needs
          return key;
        } else if constexpr (std::is_same_v<Found, KeychainNotFound>) {
          PairingKey key{};
          try {
            key = Wire::makeKey();
          } catch (const WireError&) {
            return std::nullopt;
          }
          if (!keychain.addPairingKey(key)) return std::nullopt;
          return key;
        } else {
          static_assert(std::is_same_v<Found, KeychainFailure>);
          return std::nullopt;
        }
      },
      keychain.readPairingKey());
}

}  // namespace quillmote
