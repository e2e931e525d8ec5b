#pragma once
// The programs' stand-ins for the services the modules make: each loads its module (quillmote-desktop, or
// quillmote-trust for the accessibility check) on its first call and then forwards every call to the
// module's implementation. When the module cannot be loaded, each call gives its interface's answer for a
// desktop that does not work. Each keeps its interface's threading rule.

#include <memory>

#include "platform/accessibility_tree.hpp"
#include "platform/accessibility_trust.hpp"
#include "platform/key_poster.hpp"
#include "platform/keychain.hpp"
#include "platform/linux/module_loader.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

struct DesktopStandIns {
  std::unique_ptr<ResolveApps> resolveApps;
  std::unique_ptr<KeyPoster> keyPoster;
  std::unique_ptr<AccessibilityTree> accessibilityTree;
  std::unique_ptr<Keychain> keychain;
};

// One stand-in per service of quillmote-desktop, all sharing module (which lives as long as any of them).
[[nodiscard]] DesktopStandIns desktopStandIns(const std::shared_ptr<DesktopModule>& module);

// The accessibility check, from quillmote-trust.
[[nodiscard]] std::unique_ptr<AccessibilityTrust> trustStandIn(std::shared_ptr<TrustModule> module);

}  // namespace quillmote
