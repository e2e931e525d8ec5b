#pragma once
// The platform services that need the desktop's libraries (X11, AT-SPI, GIO, libsecret, Avahi), as the
// quillmote-desktop module makes them, the accessibility check as the quillmote-trust module makes it, and
// the one function each module exports to make them. Each service keeps the threading rule of its interface.

#include <memory>

#include "platform/accessibility_tree.hpp"
#include "platform/accessibility_trust.hpp"
#include "platform/host_name.hpp"
#include "platform/key_poster.hpp"
#include "platform/keychain.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

struct DesktopServices {
  std::unique_ptr<ResolveApps> resolveApps;
  std::unique_ptr<KeyPoster> keyPoster;
  std::unique_ptr<AccessibilityTree> accessibilityTree;
  std::unique_ptr<Keychain> keychain;
  std::unique_ptr<HostName> hostName;
};

// The module's factory: a new set of services, owned by the caller. Its name carries a layout number, so that
// a module left from a build with another DesktopServices fails to load instead of being misread; count it up
// whenever DesktopServices or one of these interfaces changes.
inline constexpr const char* makeDesktopServicesSymbol = "quillmote_make_desktop_services_3";

// The same for quillmote-trust: a new accessibility check, owned by the caller.
inline constexpr const char* makeAccessibilityTrustSymbol = "quillmote_make_accessibility_trust_1";

}  // namespace quillmote
