// Reading tablets.json from any bytes: the reader never fails but by its reason, and what it reads, written
// out again as the companion writes it, reads back to the same contacts.

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "companion/tablet_state_format.hpp"

using namespace quillmote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = tabletStateFromText(text);
  if (const auto* fault = std::get_if<std::string>(&read)) {
    if (fault->empty()) std::abort();
    return 0;
  }
  const auto& contacts = std::get<std::map<std::string, KeptContact>>(read);
  const auto again = tabletStateFromText(tabletStateText(contacts));
  if (!std::holds_alternative<std::map<std::string, KeptContact>>(again) ||
      std::get<std::map<std::string, KeptContact>>(again) != contacts) {
    std::abort();
  }
  return 0;
}
