#pragma once
// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), shared by the JSON
// writer and the pairing code's host check. Pure functions, safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmote::Utf8 {

// The length (1 to 4) of the well-formed sequence that starts at text[at], or 0 when none starts there.
[[nodiscard]] std::size_t sequenceLength(std::string_view text, std::size_t at) noexcept;

// The code points of the text, or nothing when it is not well-formed UTF-8.
[[nodiscard]] std::optional<std::u32string> decode(std::string_view text);

// A C0 or C1 control character, DEL, or the line and paragraph separators: what must not reach a name shown
// on one line or a terminal.
[[nodiscard]] constexpr bool isControl(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

}  // namespace quillmote::Utf8
