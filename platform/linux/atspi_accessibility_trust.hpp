#pragma once
// Accessibility access on a Linux desktop: an X display can be reached and the session's AT-SPI switch
// (org.a11y.Status IsEnabled) is on. Asks the session afresh on every call; safe on any thread.

#include "platform/accessibility_trust.hpp"

namespace quillmote {

class AtspiAccessibilityTrust final : public AccessibilityTrust {
 public:
  [[nodiscard]] bool isTrusted() override;

  // Turns the session's AT-SPI switch on (applications that start afterwards expose their menus), then
  // answers as isTrusted().
  [[nodiscard]] bool requestTrust() override;
};

}  // namespace quillmote
