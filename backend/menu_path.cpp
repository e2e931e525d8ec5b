// Works on Resolve's menu bar as the accessibility tree exposes it, so Resolve need not be frontmost and no
// key reaches it. Titles are compared as whole texts, exactly.
#include "backend/menu_path.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "backend/reply_texts.hpp"

namespace quillmote {
namespace {

constexpr std::chrono::milliseconds messagingTimeout{250};
// Counted from the Edit menu, whose children are searched with depth 4. Elements five levels down
// get depth 0: they are still compared, but their children are not.
constexpr int searchDepth = 5;

// An element without a readable title matches nothing, not even an empty title.
bool titled(AccessibilityTree& tree, const AxElement& element, std::string_view title) {
  const std::optional<std::string> actual = tree.title(element);
  return actual && *actual == title;
}

DeckReply refusal(const char* message) {
  return DeckReply{.ok = false, .message = message};
}

}  // namespace

std::vector<AxElementPtr> axChildren(AccessibilityTree& tree, const AxElement& element) {
  std::vector<AxElementPtr> children = tree.children(element);
  // Callers dereference each child unchecked, so null entries must go here.
  std::erase(children, nullptr);
  return children;
}

AxElementPtr findElement(AccessibilityTree& tree, std::string_view title, AxElementPtr element, int depth) {
  if (!element) return nullptr;
  if (titled(tree, *element, title)) return element;
  // Tested after the title, so an element at the depth limit can still match.
  if (depth <= 0) return nullptr;
  return findBelow(tree, title, *element, depth);
}

// Recurses through findElement, which stops the descent; depth is not tested here, so even with 0
// the direct children are compared.
AxElementPtr findBelow(AccessibilityTree& tree, std::string_view title, const AxElement& element, int depth) {
  for (AxElementPtr& child : axChildren(tree, element)) {
    if (AxElementPtr found = findElement(tree, title, std::move(child), depth - 1)) return found;
  }
  return nullptr;
}

DeckReply pressRippleOverwrite(ResolvePlatform platform, const RequestDeadline& deadline,
                               const BusObserver& observer) {
  if (!platform.trust.isTrusted()) {
    return refusal(replyText::allowAccessibility);
  }
  const std::optional<ResolveApp> app = platform.apps.first();
  if (!app) return refusal(replyText::openResolve);

  AccessibilityTree& tree = platform.tree;
  const AxElementPtr application = tree.application(app->pid, messagingTimeout);
  if (observer) {
    if (application) {
      observer({app->pid, true});
    } else if (tree.presence(app->pid, messagingTimeout) == BusPresence::absent) {
      observer({app->pid, false});
    }
  }
  AxElementPtr menuBar = application ? tree.menuBar(*application) : nullptr;
  if (!menuBar) return refusal(replyText::editMenuUnavailable);

  AxElementPtr edit;
  for (AxElementPtr& child : axChildren(tree, *menuBar)) {
    if (titled(tree, *child, "Edit")) {
      edit = std::move(child);
      break;
    }
  }
  if (!edit) return refusal(replyText::rippleUnavailable);

  // Below the Edit menu: its own title is known.
  const AxElementPtr item = findBelow(tree, "Ripple Overwrite", *edit, searchDepth);
  if (!item) return refusal(replyText::rippleUnavailable);
  // The walk above may have waited on a frozen Resolve past the deadline: then the press would come after
  // the tablet was told the connection closed. Its refusal is dropped with the connection.
  if (deadline.hasPassed() || !tree.press(*item)) return refusal(replyText::rippleUnavailable);
  return DeckReply{.ok = true, .message = ""};
}

}  // namespace quillmote
