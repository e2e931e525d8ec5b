#pragma once
// The session's accessibility switch (org.a11y.Status on the org.a11y.Bus service of the session bus), read
// and set over D-Bus with a short time limit, on one session bus connection kept for the process (made again
// after the bus went away; never one that ends the process when the bus closes). Safe on any thread.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/dbus/dbus_bus.hpp"

namespace quillmote::atspi {

// The IsEnabled property asked for and its answer still on its way; the connection it was asked on stays
// open until then.
class IsEnabledAnswer {
 public:
  IsEnabledAnswer(std::shared_ptr<dbus::BusConnection> bus, dbus::PendingReply reply)
      : bus_(std::move(bus)), reply_(std::move(reply)) {}
  // Waits for it, once; nothing when the session bus or the accessibility bus service could not be asked.
  // An answer that came in time is taken however late this is called (libdbus reads it before it looks at
  // the time limit).
  [[nodiscard]] std::optional<bool> get();

 private:
  std::shared_ptr<dbus::BusConnection> bus_;
  dbus::PendingReply reply_;
};

// Sends the question now (see readIsEnabled), so that other work can be done while it is answered.
[[nodiscard]] IsEnabledAnswer askIsEnabled();

// The IsEnabled property; nothing when the session bus or the accessibility bus service cannot be asked.
[[nodiscard]] std::optional<bool> readIsEnabled();

// Sets IsEnabled; false when the session refuses or cannot be asked.
[[nodiscard]] bool writeIsEnabled(bool enabled);

// The address of the accessibility bus; nothing when there is none to reach.
[[nodiscard]] std::optional<std::string> busAddress();

}  // namespace quillmote::atspi
