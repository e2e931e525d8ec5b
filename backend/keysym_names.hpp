#pragma once
// X keysym names (those of X11/keysymdef.h and X11/XF86keysym.h, without their XK_ / XF86XK_ prefix, and
// "U" with the character's code point in hex) and their values, read without libX11. Pure; safe on any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmote {

// The keysym of a name, case as X writes it ("Page_Up", "a", "A", "XF86AudioPlay", "U20AC"); nothing for a
// name X does not know.
[[nodiscard]] std::optional<std::uint32_t> keysymNamed(std::string_view name);

// The name X gives a keysym first (the U form for a Unicode keysym without a name, 0x and hex digits for
// anything else).
[[nodiscard]] std::string keysymName(std::uint32_t keysym);

}  // namespace quillmote
