// Reading a keys.conf from outside text: a fault must name a line of the text; a map that is read must,
// written out action by action as `quillmote keys` writes it, read back to the same map.

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "backend/key_map.hpp"

using namespace quillmote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = parseKeyMap(text);
  if (const auto* fault = std::get_if<std::string>(&read)) {
    if (!fault->starts_with("keys.conf line ")) std::abort();
    return 0;
  }
  const KeyMap& keys = std::get<KeyMap>(read);
  std::string written;
  for (const auto action : keyActions) {
    if (keys.fromFile(action)) written += std::string(action) + " = " + keyText(*keys.keyFor(action)) + "\n";
  }
  const auto again = parseKeyMap(written);
  if (!std::holds_alternative<KeyMap>(again) || std::get<KeyMap>(again) != keys) std::abort();
  return 0;
}
