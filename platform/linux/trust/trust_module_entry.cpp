// The quillmote-trust module's only export: its table (see module_abi.hpp) with the accessibility check. It
// links xcb and libdbus alone, so that the check a companion makes when it starts does not bring in the rest
// of the desktop's libraries.
#include <type_traits>

#include "platform/linux/modules/module_abi.hpp"
#include "platform/linux/trust/atspi_accessibility_trust.hpp"

namespace {

using namespace quillmote;

AccessibilityTrust* makeAccessibilityTrust() {
  return new AtspiAccessibilityTrust();
}

constexpr TrustModuleTable table{
    .header = {.abiVersion = moduleAbiVersion},
    .makeAccessibilityTrust = &makeAccessibilityTrust,
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const ModuleHeader* quillmote_trust_module() {
  return &table.header;
}
static_assert(std::is_same_v<decltype(&quillmote_trust_module), quillmote::ModuleEntry>);
