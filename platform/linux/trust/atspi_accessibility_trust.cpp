// Accessibility access through the session's AT-SPI switch; see atspi_accessibility_trust.hpp.
#include "platform/linux/trust/atspi_accessibility_trust.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/linux/trust/atspi_status.hpp"

namespace quillmote {

AtspiAccessibilityTrust::~AtspiAccessibilityTrust() {
  if (display_ != nullptr) xcb_disconnect(display_);
}

// Over xcb rather than Xlib: this check runs when the companion starts, and needs nothing more. Nothing is
// asked on the kept connection, so anything readable there is the end of the stream: reading without waiting
// is enough to notice a server that went away, with no round trip.
bool AtspiAccessibilityTrust::displayReachable() {
  const std::lock_guard lock(mutex_);
  if (display_ != nullptr) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(display_)) std::free(event);
    if (xcb_connection_has_error(display_) == 0) return true;
    xcb_disconnect(display_);
    display_ = nullptr;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);  // also frees the error object of a failed connect
    return false;
  }
  display_ = connection;
  return true;
}

bool AtspiAccessibilityTrust::isTrusted() {
  return isTrustedWhile([] {});
}

bool AtspiAccessibilityTrust::isTrustedWhile(const std::function<void()>& meanwhile) {
  if (!displayReachable()) {
    meanwhile();
    return false;
  }
  atspi::IsEnabledAnswer answer = atspi::askIsEnabled();
  meanwhile();
  return answer.get().value_or(false);
}

bool AtspiAccessibilityTrust::requestTrust() {
  if (atspi::readIsEnabled() != true) (void)atspi::writeIsEnabled(true);
  return isTrusted();
}

}  // namespace quillmote
