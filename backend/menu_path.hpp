#pragma once
// The menu path: press "Ripple Overwrite" in Resolve's Edit menu through the accessibility tree.
// Run on the desktop thread; it never suspends, so no other request runs until it ends. Every element is
// released before it returns.

#include <string_view>
#include <vector>

#include "backend/request_deadline.hpp"
#include "backend/resolve_backend.hpp"

namespace quillmote {

// The element's children in their order, empty when they cannot be read.
[[nodiscard]] std::vector<AxElementPtr> axChildren(AccessibilityTree& tree, const AxElement& element);

// Pre-order depth-first search: the element itself, then (while depth > 0) each child with depth - 1.
// Takes ownership of element; returns the first element titled exactly title, or null.
[[nodiscard]] AxElementPtr findElement(AccessibilityTree& tree, std::string_view title, AxElementPtr element,
                                       int depth);

// The same search below element, leaving element itself out: each child with depth - 1.
[[nodiscard]] AxElementPtr findBelow(AccessibilityTree& tree, std::string_view title,
                                     const AxElement& element, int depth);

// The whole menu path with every reply of its table; Resolve is never brought to the front.
[[nodiscard]] DeckReply pressRippleOverwrite(ResolvePlatform platform,
                                             const RequestDeadline& deadline = RequestDeadline());

}  // namespace quillmote
