// The quillmote-trust module's only export: the accessibility check, made when a program first asks for it
// (see desktop_module.hpp). It links xcb and libdbus alone, so that the check a companion makes when it
// starts does not bring in the rest of the desktop's libraries.
#include "platform/linux/atspi_accessibility_trust.hpp"
#include "platform/linux/desktop_services.hpp"

extern "C" [[gnu::visibility("default")]] quillmote::AccessibilityTrust*
quillmote_make_accessibility_trust_1() {
  return new quillmote::AtspiAccessibilityTrust();
}
