#pragma once
// Stand-ins for the desktop services that load their module (quillmote-desktop, or quillmote-trust for the
// accessibility check) on their first call and then forward every call to its implementation. When the module
// cannot be loaded, each call gives its interface's answer for a desktop that does not work. Each keeps its
// interface's threading rule.

#include <memory>

#include "platform/linux/desktop_module.hpp"
#include "platform/linux/desktop_services.hpp"

namespace quillmote {

// One stand-in per service, all sharing module (which lives as long as any of them).
[[nodiscard]] DesktopServices lazyDesktopServices(std::shared_ptr<DesktopModule> module);

// The accessibility check, from its own module.
[[nodiscard]] std::unique_ptr<AccessibilityTrust> lazyAccessibilityTrust(std::shared_ptr<TrustModule> module);

}  // namespace quillmote
