// UTF-8 validation by the table of well-formed byte sequences (Unicode, table 3-7).

#include "wire/utf8.hpp"

#include <cstdint>

namespace quillmote::Utf8 {
namespace {

// A position past the end counts as out of range, so sequenceLength rejects a sequence cut short
// by the end of the text without a separate length check.
bool inRange(std::string_view text, std::size_t at, std::uint8_t low, std::uint8_t high) {
  if (at >= text.size()) return false;
  const auto b = static_cast<std::uint8_t>(text[at]);
  return b >= low && b <= high;
}

}  // namespace

std::size_t sequenceLength(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return 0;
  const auto b0 = static_cast<std::uint8_t>(text[at]);
  if (b0 < 0x80) return 1;
  // C0 and C1 are excluded because they could only start overlong forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) return inRange(text, at + 1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const std::uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong form
    const std::uint8_t high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogate
    return inRange(text, at + 1, low, high) && inRange(text, at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 followed by a byte below 0x90 would encode a value under U+10000, which fits in three
    // bytes.
    const std::uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return inRange(text, at + 1, low, high) && inRange(text, at + 2, 0x80, 0xBF) &&
                   inRange(text, at + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(text, i);
    // One bad sequence discards everything decoded so far; going on with n at 0 would never
    // advance i.
    if (n == 0) return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    // Keeps the lead byte's value bits; each continuation byte then adds six. E2 82 AC goes 0x2,
    // 0x82, 0x20AC.
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace quillmote::Utf8
