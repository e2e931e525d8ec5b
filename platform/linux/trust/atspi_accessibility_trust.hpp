#pragma once
// Accessibility access on a Linux desktop: an X display can be reached and the session's AT-SPI switch
// (org.a11y.Status IsEnabled) is on. Asks afresh on every call, on connections kept between calls (an xcb
// connection to the display, the session bus's); the desktop thread's alone, as the interface says.

#include <memory>

#include "platform/accessibility_trust.hpp"

struct xcb_connection_t;

namespace quillmote::atspi {
class SessionSwitch;
}

namespace quillmote {

class AtspiAccessibilityTrust final : public AccessibilityTrust {
 public:
  AtspiAccessibilityTrust();
  ~AtspiAccessibilityTrust() override;
  AtspiAccessibilityTrust(const AtspiAccessibilityTrust&) = delete;
  AtspiAccessibilityTrust& operator=(const AtspiAccessibilityTrust&) = delete;

  // The switch's question is on the bus until the answer is waited for.
  [[nodiscard]] std::unique_ptr<PendingTrust> ask() override;

  // Turns the session's AT-SPI switch on (applications that start afterwards expose their menus), then
  // answers as isTrusted().
  [[nodiscard]] bool requestTrust() override;

 private:
  // Whether the display the program was started with takes a connection: the kept one while the server
  // keeps it open, else a new one.
  [[nodiscard]] bool displayReachable();

  xcb_connection_t* display_ = nullptr;
  std::unique_ptr<atspi::SessionSwitch> switch_;  // the session bus connection kept for the switch
};

}  // namespace quillmote
