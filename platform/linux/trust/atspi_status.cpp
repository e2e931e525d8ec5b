// The session's accessibility switch over libdbus; see atspi_status.hpp.
#include "platform/linux/trust/atspi_status.hpp"

#include <memory>
#include <mutex>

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

// One connection to the session bus, made on first use and again after the bus went away; a caller keeps
// its share for its call, so that another thread's replacing it cannot close it under that call.
std::mutex sessionMutex;
std::shared_ptr<dbus::BusConnection> session;  // sessionMutex

std::shared_ptr<dbus::BusConnection> sessionBus() {
  const std::lock_guard lock(sessionMutex);
  if (session && !session->connected()) session.reset();
  if (!session) session = dbus::BusConnection::open(dbus::Bus::session);
  return session;
}

// The reply to one call on the accessibility bus service; nothing for an error reply, a timeout or no bus.
dbus::Message call(const dbus::Message& request) {
  const std::shared_ptr<dbus::BusConnection> bus = sessionBus();
  return bus ? bus->call(request, callTimeout) : nullptr;
}

}  // namespace

std::optional<bool> IsEnabledAnswer::get() {
  return dbus::replyVariantBool(reply_.wait());
}

IsEnabledAnswer askIsEnabled() {
  std::shared_ptr<dbus::BusConnection> bus = sessionBus();
  dbus::PendingReply reply;
  if (bus) reply = bus->send(dbus::propertyGet(service, path, statusInterface, switchName), callTimeout);
  return {std::move(bus), std::move(reply)};
}

std::optional<bool> readIsEnabled() {
  return askIsEnabled().get();
}

bool writeIsEnabled(bool enabled) {
  return call(dbus::propertySetBool(service, path, statusInterface, switchName, enabled)) != nullptr;
}

std::optional<std::string> busAddress() {
  return dbus::replyString(call(dbus::methodCall(service, path, "org.a11y.Bus", "GetAddress")));
}

}  // namespace quillmote::atspi
