#pragma once
// Another application's accessibility tree read through AT-SPI2 (libatspi). Every element owns one reference
// and drops it when destroyed. libatspi is not thread-safe, and its main context is iterated by its caller:
// call from one thread only, the desktop thread.

#include <memory>

#include "platform/accessibility_tree.hpp"

namespace quillmote {

class AtspiAccessibilityTree final : public AccessibilityTree {
 public:
  AtspiAccessibilityTree();
  ~AtspiAccessibilityTree() override;
  AtspiAccessibilityTree(const AtspiAccessibilityTree&) = delete;
  AtspiAccessibilityTree& operator=(const AtspiAccessibilityTree&) = delete;

  // The desktop child whose process is pid. The timeout bounds every later AT-SPI call of this process.
  // The application whose menu bar was found last is taken again while that menu bar still answers as one
  // (one call instead of a look through the desktop and the application's windows).
  [[nodiscard]] AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) override;

  // The first element with the menu-bar role, nearest the application first, a few levels down at most.
  [[nodiscard]] AxElementPtr menuBar(const AxElement& application) override;

  [[nodiscard]] std::vector<AxElementPtr> children(const AxElement& element) override;

  // The accessible name, the empty text included; nothing when the call fails.
  [[nodiscard]] std::optional<std::string> title(const AxElement& element) override;

  // Invokes the action named "Press" (Qt) or "click" (GTK), else the element's first action.
  [[nodiscard]] bool press(const AxElement& element) override;

 private:
  struct Found;
  std::unique_ptr<Found> found_;  // the application and menu bar found last
};

}  // namespace quillmote
