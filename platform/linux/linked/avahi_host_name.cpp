// Asks avahi-daemon's server object for its host name over a private system bus connection.
#include "platform/linux/linked/avahi_host_name.hpp"

#include "platform/linux/dbus/dbus_bus.hpp"
#include "platform/linux/linked/process_host_name.hpp"

namespace quillmote {
namespace {

// The daemon answers from memory; this only bounds a stuck one.
constexpr std::chrono::milliseconds callTimeout{2000};

}  // namespace

std::optional<std::string> AvahiHostName::localHostName() {
  const std::unique_ptr<dbus::BusConnection> bus = dbus::BusConnection::open(dbus::Bus::system);
  if (!bus) return std::nullopt;
  // A stopped daemon stays stopped: the bus answers that nobody has the name instead of starting it.
  return dbus::replyString(
      bus->call(dbus::methodCall("org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server", "GetHostName",
                                 dbus::Start::never),
                callTimeout));
}

std::string AvahiHostName::processHostName() {
  return processHostNameText();
}

}  // namespace quillmote
