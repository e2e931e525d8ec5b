#pragma once
// The HID report descriptors of the two virtual devices: the throwaway check device and the emulated Ripple.
// Constant data; safe from any thread.

#include <array>
#include <cstdint>

#include "platform/virtual_hid.hpp"

namespace quillmote {

// One 3-byte vendor-defined input report, each byte a signed value from -127 to 127; no report ID.
extern const std::array<std::uint8_t, 20> hidCheckDescriptor;

// The Tangent Ripple panel: one 11-byte input report and one 64-byte output report; no report IDs.
extern const std::array<std::uint8_t, 27> rippleDescriptor;

// The check device: vendor 0xFFFF, product 0xFFFE, no transport, "Quillmote HID Check".
[[nodiscard]] VirtualHidProperties hidCheckProperties();

// The emulated Tangent Ripple: USB, vendor 0x04D8, product 0xFA0F, "Tangent Wave Ltd" "Ripple".
[[nodiscard]] VirtualHidProperties rippleProperties();

}  // namespace quillmote
