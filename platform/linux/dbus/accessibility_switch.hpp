#pragma once
// The session's accessibility switch (org.a11y.Status on the org.a11y.Bus service of the session bus), read
// and set over D-Bus with a short time limit, on a session bus connection that each SessionSwitch keeps for
// itself (made on first use and again after the bus went away; never one that ends the process when the bus
// closes). One owner each, on the owner's thread: the trust check's, the desktop module's publisher of the
// bus address and the accessibility tree's, all on the desktop thread; no lock and no process-wide one.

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

class SessionSwitch {
 public:
  // Sends the question now (see readIsEnabled), so that other work can be done while it is answered.
  [[nodiscard]] IsEnabledAnswer askIsEnabled();

  // The IsEnabled property; nothing when the session bus or the accessibility bus service cannot be asked.
  [[nodiscard]] std::optional<bool> readIsEnabled();

  // Sets IsEnabled; false when the session refuses or cannot be asked.
  [[nodiscard]] bool writeIsEnabled(bool enabled);

  // The address of the accessibility bus; nothing when there is none to reach.
  [[nodiscard]] std::optional<std::string> busAddress();

 private:
  // The connection, made on first use and again after the bus went away.
  std::shared_ptr<dbus::BusConnection> bus();
  // The reply to one call on the accessibility bus service; nothing for an error reply, a timeout or no bus.
  dbus::Message call(const dbus::Message& request);

  std::shared_ptr<dbus::BusConnection> session_;
};

}  // namespace quillmote::atspi
