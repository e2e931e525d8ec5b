// The names are generated from X's headers at configure time (backend/keysym_table.cmake); a linear look-up
// is enough for the few names a keys.conf holds.
#include "backend/keysym_names.hpp"

#include <charconv>
#include <cstdio>

namespace quillmote {
namespace {

struct NamedKeysym {
  std::string_view name;
  std::uint32_t keysym;
};

constexpr NamedKeysym keysyms[] = {
#include "backend/keysym_table.inc"
};

constexpr std::uint32_t unicodeBase = 0x1000000;
constexpr std::uint32_t lastCodePoint = 0x10FFFF;

// X's own rule for the U form: the Latin-1 printables are their own keysyms, everything else from U+0100 up
// sits at 0x1000000 + the code point.
std::optional<std::uint32_t> unicodeKeysym(std::string_view name) {
  if (name.size() < 5 || name.size() > 7 || name.front() != 'U') return std::nullopt;
  std::uint32_t codePoint = 0;
  const char* const end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data() + 1, end, codePoint, 16);
  if (error != std::errc{} || stop != end || codePoint > lastCodePoint) return std::nullopt;
  for (const char digit : name.substr(1)) {
    if (digit >= 'a' && digit <= 'f') return std::nullopt;  // X writes the U form's digits upper-case
  }
  if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) return codePoint;
  if (codePoint < 0x100) return std::nullopt;
  return unicodeBase + codePoint;
}

}  // namespace

std::optional<std::uint32_t> keysymNamed(std::string_view name) {
  for (const auto& entry : keysyms) {
    if (entry.name == name) return entry.keysym;
  }
  return unicodeKeysym(name);
}

std::string keysymName(std::uint32_t keysym) {
  for (const auto& entry : keysyms) {
    if (entry.keysym == keysym) return std::string(entry.name);
  }
  char text[16];
  if (keysym > unicodeBase + 0xFF && keysym <= unicodeBase + lastCodePoint) {
    std::snprintf(text, sizeof text, "U%04X", static_cast<unsigned>(keysym - unicodeBase));
  } else {
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(keysym));
  }
  return text;
}

}  // namespace quillmote
