// Accessibility access through the session's AT-SPI switch; see atspi_accessibility_trust.hpp.
#include "platform/linux/atspi_accessibility_trust.hpp"

#include <xcb/xcb.h>

#include "platform/linux/atspi_status.hpp"

namespace quillmote {
namespace {

// Whether the display the program was started with (DISPLAY, with its XAUTHORITY) takes a connection. Over
// xcb rather than Xlib: this check runs when the companion starts, and needs nothing more.
bool displayReachable() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reached = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);  // also frees the error object of a failed connect
  return reached;
}

}  // namespace

bool AtspiAccessibilityTrust::isTrusted() {
  if (!displayReachable()) return false;
  return atspi::readIsEnabled().value_or(false);
}

bool AtspiAccessibilityTrust::requestTrust() {
  if (atspi::readIsEnabled() != true) (void)atspi::writeIsEnabled(true);
  return isTrusted();
}

}  // namespace quillmote
