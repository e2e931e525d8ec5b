#pragma once
// Reads and acts on another application's accessibility tree (its menu bar, titles, children, press).
// Call from one thread only (the backend calls from its desktop thread). Every element is owned by its
// AxElementPtr and released with it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmote {

// One accessible object of another application; opaque to callers.
class AxElement {
 public:
  virtual ~AxElement() = default;
};
using AxElementPtr = std::unique_ptr<AxElement>;

// Whether an application of a process is on the accessibility bus.
enum class BusPresence {
  present,  // it is
  absent,   // the bus answers, and the process, long enough running to have joined, has no application there
  joining,  // the bus answers, and the process, started moments ago, has no application there yet
  unreachable,  // no accessibility bus can be asked now
};

class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;

  // The application object of process pid, with every later call on it bounded by timeout; null when the
  // process exposes none.
  [[nodiscard]] virtual AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) = 0;

  // Whether the process has an application on the bus, each call bounded by timeout.
  [[nodiscard]] virtual BusPresence presence(pid_t pid, std::chrono::milliseconds timeout) = 0;

  // The application's menu bar; null when the look-up fails or yields no element.
  [[nodiscard]] virtual AxElementPtr menuBar(const AxElement& application) = 0;

  // The element's children in their order; empty when they cannot be read.
  [[nodiscard]] virtual std::vector<AxElementPtr> children(const AxElement& element) = 0;

  // The element's title (name); nothing when it has none or it cannot be read.
  [[nodiscard]] virtual std::optional<std::string> title(const AxElement& element) = 0;

  // Performs the element's press action; false when it has none or the call fails.
  [[nodiscard]] virtual bool press(const AxElement& element) = 0;
};

}  // namespace quillmote
