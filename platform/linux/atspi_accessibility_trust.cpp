// Accessibility access through the session's AT-SPI switch; see atspi_accessibility_trust.hpp.
#include "platform/linux/atspi_accessibility_trust.hpp"

#include "platform/linux/atspi_status.hpp"
#include "platform/linux/x11_connection.hpp"

namespace quillmote {

bool AtspiAccessibilityTrust::isTrusted() {
  if (!x11::Connection::open()) return false;
  return atspi::readIsEnabled().value_or(false);
}

bool AtspiAccessibilityTrust::requestTrust() {
  if (atspi::readIsEnabled() != true) (void)atspi::writeIsEnabled(true);
  return isTrusted();
}

}  // namespace quillmote
