#pragma once
// The programs' stand-ins for the services the modules make: each loads its module (quillmote-desktop, or
// quillmote-trust for the accessibility check) on its first call and then forwards every call to the
// module's implementation. When the module cannot be loaded, each call gives its interface's answer for a
// desktop that does not work. Each keeps its interface's threading rule.

#include <memory>

#include "platform/accessibility_trust.hpp"
#include "platform/linux/modules/module_loader.hpp"

namespace quillmote {

struct Platform;

// Puts into platform one stand-in for each factory of quillmote-desktop's table (DesktopModuleTable), all
// sharing module (which lives as long as any of them).
void placeDesktopStandIns(Platform& platform, const std::shared_ptr<DesktopModule>& module);

// The accessibility check, from quillmote-trust.
[[nodiscard]] std::unique_ptr<AccessibilityTrust> trustStandIn(std::shared_ptr<TrustModule> module);

}  // namespace quillmote
