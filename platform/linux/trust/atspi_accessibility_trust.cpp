// Accessibility access through the session's AT-SPI switch; see atspi_accessibility_trust.hpp.
#include "platform/linux/trust/atspi_accessibility_trust.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/linux/dbus/accessibility_switch.hpp"

namespace quillmote {

AtspiAccessibilityTrust::AtspiAccessibilityTrust() : switch_(std::make_unique<atspi::SessionSwitch>()) {}

AtspiAccessibilityTrust::~AtspiAccessibilityTrust() {
  if (display_ != nullptr) xcb_disconnect(display_);
}

// Over xcb rather than Xlib: this check runs when the companion starts, and needs nothing more. Nothing is
// asked on the kept connection, so anything readable there is the end of the stream: reading without waiting
// is enough to notice a server that went away, with no round trip.
bool AtspiAccessibilityTrust::displayReachable() {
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

namespace {

// The switch's answer on its way; no answer counts as no access.
class PendingSwitch final : public PendingTrust {
 public:
  explicit PendingSwitch(atspi::IsEnabledAnswer answer) : answer_(std::move(answer)) {}
  [[nodiscard]] bool wait() override { return answer_.get().value_or(false); }

 private:
  atspi::IsEnabledAnswer answer_;
};

}  // namespace

std::unique_ptr<PendingTrust> AtspiAccessibilityTrust::ask() {
  if (!displayReachable()) return std::make_unique<KnownTrust>(false);
  return std::make_unique<PendingSwitch>(switch_->askIsEnabled());
}

bool AtspiAccessibilityTrust::requestTrust() {
  if (switch_->readIsEnabled() != true) (void)switch_->writeIsEnabled(true);
  return isTrusted();
}

}  // namespace quillmote
