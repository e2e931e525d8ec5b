// The session's accessibility switch over libdbus; see accessibility_switch.hpp.
#include "platform/linux/dbus/accessibility_switch.hpp"

#include <memory>

#include "platform/linux/dbus/dbus_bus.hpp"

namespace quillmote::atspi {
namespace {

// Long enough for D-Bus to start the accessibility bus launcher on first use, short enough that a stuck
// session never holds a caller for long.
constexpr std::chrono::milliseconds callTimeout{1500};

constexpr const char* service = "org.a11y.Bus";
constexpr const char* path = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* switchName = "IsEnabled";

}  // namespace

// A pending answer keeps its share of the connection it was asked on, so that replacing it here cannot
// close it under that answer.
std::shared_ptr<dbus::BusConnection> SessionSwitch::bus() {
  if (session_ && !session_->connected()) session_.reset();
  if (!session_) session_ = dbus::BusConnection::open(dbus::Bus::session);
  return session_;
}

dbus::Message SessionSwitch::call(const dbus::Message& request) {
  const std::shared_ptr<dbus::BusConnection> connection = bus();
  return connection ? connection->call(request, callTimeout) : nullptr;
}

std::optional<bool> IsEnabledAnswer::get() {
  return dbus::replyVariantBool(reply_.wait());
}

IsEnabledAnswer SessionSwitch::askIsEnabled() {
  std::shared_ptr<dbus::BusConnection> connection = bus();
  dbus::PendingReply reply;
  if (connection) {
    reply = connection->send(dbus::propertyGet(service, path, statusInterface, switchName), callTimeout);
  }
  return {std::move(connection), std::move(reply)};
}

std::optional<bool> SessionSwitch::readIsEnabled() {
  return askIsEnabled().get();
}

bool SessionSwitch::writeIsEnabled(bool enabled) {
  return call(dbus::propertySetBool(service, path, statusInterface, switchName, enabled)) != nullptr;
}

std::optional<std::string> SessionSwitch::busAddress() {
  return dbus::replyString(call(dbus::methodCall(service, path, "org.a11y.Bus", "GetAddress")));
}

}  // namespace quillmote::atspi
