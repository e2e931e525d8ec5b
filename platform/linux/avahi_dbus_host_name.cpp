// Asks avahi-daemon's server object for its host name over a private system bus connection.
#include "platform/linux/avahi_dbus_host_name.hpp"

#include <dbus/dbus.h>

#include <memory>

#include "platform/linux/process_host_name.hpp"

namespace quillmote {
namespace {

// The daemon answers from memory; this only bounds a stuck one.
constexpr int callTimeoutMs = 2000;

// A private connection is closed before its last reference goes.
struct ConnectionClose {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

}  // namespace

std::optional<std::string> AvahiDbusHostName::localHostName() {
  DBusError error;
  dbus_error_init(&error);
  // Not the library's shared connection, which other code in the process may use with other settings.
  const Connection bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error));
  dbus_error_free(&error);
  if (!bus) return std::nullopt;
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);

  const Message request(dbus_message_new_method_call("org.freedesktop.Avahi", "/",
                                                     "org.freedesktop.Avahi.Server", "GetHostName"));
  if (!request) return std::nullopt;
  // A stopped daemon stays stopped, as with Avahi's own client library: the bus answers that nobody has the
  // name instead of starting it.
  dbus_message_set_auto_start(request.get(), FALSE);
  const Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), request.get(), callTimeoutMs, &error));
  dbus_error_free(&error);
  const char* name = nullptr;
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) == FALSE ||
      name == nullptr || *name == '\0') {
    return std::nullopt;
  }
  return std::string(name);
}

std::string AvahiDbusHostName::processHostName() {
  return processHostNameText();
}

}  // namespace quillmote
