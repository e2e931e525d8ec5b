#pragma once
// The pairing key kept once in memory and shared by reference by everything that uses it (the listener's
// hand-off and every exchange, those that outlive a stop included); its bytes are wiped when the last holder
// lets it go. It never changes, so holders on any thread may read it at once.

#include <cstdint>
#include <memory>
#include <span>

#include "wire/bytes.hpp"

namespace quillmote {

using SharedKey = std::shared_ptr<const PairingKey>;

// Moves key into a new shared holder: the holder gets the bytes and key is wiped.
[[nodiscard]] SharedKey shareKey(PairingKey& key);

// Overwrites bytes with zeros in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes) noexcept;

}  // namespace quillmote
