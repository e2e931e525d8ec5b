#pragma once
// Another application's accessibility tree read through the AT-SPI2 protocol, on a connection of its own to
// the accessibility bus, made again once that bus has gone away and come back. Every element is a reference
// (bus name and path) that asks nothing until used. Call from one thread only, the desktop thread.

#include <memory>

#include "platform/accessibility_tree.hpp"
#include "platform/linux/dbus/accessibility_switch.hpp"

namespace quillmote {

namespace x11 {
class KeptConnection;
}
namespace dbus {
class BusConnection;
}

class AtspiAccessibilityTree final : public AccessibilityTree {
 public:
  // display, when given, is the X connection whose root window carries the accessibility bus's address for
  // the applications that start later: renewed before libatspi starts on a bus (see x11_bus_property.hpp).
  explicit AtspiAccessibilityTree(std::shared_ptr<x11::KeptConnection> display = nullptr);
  ~AtspiAccessibilityTree() override;
  AtspiAccessibilityTree(const AtspiAccessibilityTree&) = delete;
  AtspiAccessibilityTree& operator=(const AtspiAccessibilityTree&) = delete;

  // The desktop child whose process is pid. The timeout bounds every later AT-SPI call of this process.
  // The application whose menu bar was found last is taken again while that menu bar still answers as one
  // (one call instead of a look through the desktop and the application's windows).
  [[nodiscard]] AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) override;

  // Absent only for a process that has run a few seconds: one that has just started may not have joined yet.
  [[nodiscard]] BusPresence presence(pid_t pid, std::chrono::milliseconds timeout) override;

  // The first element with the menu-bar role, nearest the application first, a few levels down at most.
  [[nodiscard]] AxElementPtr menuBar(const AxElement& application) override;

  [[nodiscard]] std::vector<AxElementPtr> children(const AxElement& element) override;

  // The accessible name, the empty text included; nothing when the call fails.
  [[nodiscard]] std::optional<std::string> title(const AxElement& element) override;

  // Invokes the action named "Press" (Qt) or "click" (GTK), else the element's first action.
  [[nodiscard]] bool press(const AxElement& element) override;

 private:
  struct Found;
  struct Caller;
  // Connected to the accessibility bus that answers now: the kept connection while its bus is there, else
  // a new one, with what was found on the old one dropped.
  [[nodiscard]] bool connect();
  // application(); reached, when given, tells whether the desktop's children could be read.
  [[nodiscard]] AxElementPtr find(pid_t pid, std::chrono::milliseconds timeout, bool* reached);
  [[nodiscard]] Caller caller() const;

  std::shared_ptr<x11::KeptConnection> display_;
  std::unique_ptr<dbus::BusConnection> bus_;
  atspi::SessionSwitch switch_;             // asks the session bus for the accessibility bus's address
  std::chrono::milliseconds timeout_{250};  // the last look-up's, for every call on what it found
  std::unique_ptr<Found> found_;            // the application and menu bar found last
};

}  // namespace quillmote
