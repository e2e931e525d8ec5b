// See companion_key.hpp.

#include "companion/companion_key.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "wire/random.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {

// Gets the pairing key from the keychain, or makes one, and returns it with an outcome. Both
// functions that make a key store it before they report it as loaded, and wipe it when the store
// is refused. Returning {} means failed with a zero key, the defaults of PairingKeyLoad.
PairingKeyLoad loadOrCreatePairingKey(Keychain& keychain) {
  using Outcome = PairingKeyLoad::Outcome;
  return std::visit(
      [&keychain](auto&& found) -> PairingKeyLoad {
        using Found = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<Found, Bytes>) {
          // Another length means someone else's value sits under our name: leave it for the user to look at.
          const std::optional<PairingKey> key = pairingKeyFrom(found);
          return key ? PairingKeyLoad{Outcome::loaded, *key} : PairingKeyLoad{};
        } else if constexpr (std::is_same_v<Found, KeychainNotFound>) {
          PairingKeyLoad load{Outcome::loaded, {}};
          try {
            load.key = Wire::makeKey();
          } catch (const WireError&) {
            return {};
          }
          // Reporting loaded without a stored item would hand out a key that no later read could
          // give back.
          if (!keychain.addPairingKey(load.key)) {
            wipe(load.key);
            return {};
          }
          return load;
        } else if constexpr (std::is_same_v<Found, KeychainLocked>) {
          return {Outcome::locked, {}};
        } else {
          // A new alternative in the read result stops the build here instead of passing silently
          // as a failure.
          static_assert(std::is_same_v<Found, KeychainFailure>);
          return {};
        }
      },
      keychain.readPairingKey());
}

PairingKeyLoad replaceWithNewPairingKey(Keychain& keychain) {
  using Outcome = PairingKeyLoad::Outcome;
  PairingKeyLoad load{Outcome::loaded, {}};
  try {
    load.key = Wire::makeKey();
  } catch (const WireError&) {
    return {};
  }
  switch (keychain.replacePairingKey(load.key)) {
    case KeychainReplace::replaced:
      return load;
    case KeychainReplace::locked:
      wipe(load.key);
      return {Outcome::locked, {}};
    case KeychainReplace::failed:
      break;
  }
  wipe(load.key);
  return {};
}

std::optional<PairingKey> pairingKeyFrom(Bytes& found) {
  std::optional<PairingKey> key;
  // The size check keeps the copy within the key's fixed length; 31 bytes give nothing, yet are
  // still wiped below.
  if (found.size() == pairingKeySize) {
    key.emplace();
    std::copy(found.begin(), found.end(), key->begin());
  }
  wipe(found);  // the caller keeps the one copy it needs
  return key;
}

}  // namespace quillmote
