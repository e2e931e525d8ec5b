#pragma once
// The menu path: press "Ripple Overwrite" in Resolve's Edit menu through the accessibility tree.
// Run on the desktop thread; it never suspends, so no other request runs until it ends. Every element is
// released before it returns.

#include <functional>
#include <string_view>
#include <vector>

#include "backend/request_deadline.hpp"
#include "platform/resolve_platform.hpp"
#include "wire/deck_records.hpp"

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

// What a press saw of the running Resolve: its process, and whether an application of it is on the
// accessibility bus (a bus that cannot be asked tells nothing either way, and is not reported).
struct BusSighting {
  pid_t pid;
  bool onBus;
  bool operator==(const BusSighting&) const = default;
};
using BusObserver = std::function<void(BusSighting)>;

// The whole menu path with every reply of its table; Resolve is never brought to the front. observer, when
// given, hears what the press saw of Resolve on the bus.
[[nodiscard]] DeckReply pressRippleOverwrite(ResolvePlatform platform,
                                             const RequestDeadline& deadline = RequestDeadline(),
                                             const BusObserver& observer = {});

}  // namespace quillmote
