#pragma once
// What the Resolve backend drives of the platform: finding Resolve, key presses, the accessibility tree and
// the accessibility check.

#include "platform/accessibility_tree.hpp"
#include "platform/accessibility_trust.hpp"
#include "platform/key_poster.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

// Non-owning: the services must outlive whoever holds this.
struct ResolvePlatform {
  ResolveApps& apps;
  KeyPoster& keys;
  AccessibilityTree& tree;
  AccessibilityTrust& trust;
};

}  // namespace quillmote
