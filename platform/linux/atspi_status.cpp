// The session's accessibility switch over libdbus; see atspi_status.hpp.
#include "platform/linux/atspi_status.hpp"

#include <dbus/dbus.h>

#include <memory>
#include <mutex>

namespace quillmote::atspi {
namespace {

// Long enough for D-Bus to start the accessibility bus launcher on first use, short enough that a stuck
// session never holds a caller for long.
constexpr int callTimeoutMs = 1500;

struct ConnectionUnref {
  void operator()(DBusConnection* connection) const { dbus_connection_unref(connection); }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// One connection of our own to the session bus, made on first use and again after the bus went away. Not the
// library's shared one, which other code in the process may use with other settings; and never one that ends
// the process when the bus closes, as libdbus does by default.
std::mutex sessionMutex;
DBusConnection* session = nullptr;  // sessionMutex; owns one reference

Connection sessionBus() {
  const std::lock_guard lock(sessionMutex);
  if (session != nullptr && dbus_connection_get_is_connected(session) == FALSE) {
    dbus_connection_unref(session);
    session = nullptr;
  }
  if (session == nullptr) {
    DBusError error;
    dbus_error_init(&error);
    session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (session == nullptr) return nullptr;
    dbus_connection_set_exit_on_disconnect(session, FALSE);
  }
  return Connection(dbus_connection_ref(session));
}

// The reply to one call on the accessibility bus service; nothing for an error reply, a timeout or no bus.
Message call(const Message& request) {
  const Connection bus = sessionBus();
  if (!bus || !request) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(bus.get(), request.get(), callTimeoutMs, &error));
  dbus_error_free(&error);
  // Nothing reads this connection but these calls: drop what the bus sent unasked (its NameAcquired signal),
  // so that it does not pile up.
  while (DBusMessage* unasked = dbus_connection_pop_message(bus.get())) dbus_message_unref(unasked);
  return reply;
}

Message request(const char* interface, const char* method) {
  return Message(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", interface, method));
}

constexpr const char* properties = "org.freedesktop.DBus.Properties";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* switchName = "IsEnabled";

}  // namespace

std::optional<bool> readIsEnabled() {
  Message get = request(properties, "Get");
  if (!get || dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &statusInterface, DBUS_TYPE_STRING,
                                       &switchName, DBUS_TYPE_INVALID) == FALSE) {
    return std::nullopt;
  }
  const Message reply = call(get);
  DBusMessageIter body;
  if (!reply || dbus_message_iter_init(reply.get(), &body) == FALSE ||
      dbus_message_iter_get_arg_type(&body) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  DBusMessageIter value;
  dbus_message_iter_recurse(&body, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
  dbus_bool_t enabled = FALSE;
  dbus_message_iter_get_basic(&value, &enabled);
  return enabled != FALSE;
}

bool writeIsEnabled(bool enabled) {
  Message set = request(properties, "Set");
  if (!set) return false;
  DBusMessageIter arguments;
  DBusMessageIter variant;
  const dbus_bool_t value = enabled ? TRUE : FALSE;
  dbus_message_iter_init_append(set.get(), &arguments);
  if (dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &statusInterface) == FALSE ||
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &switchName) == FALSE ||
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                       &variant) == FALSE) {
    return false;
  }
  if (dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value) == FALSE) {
    dbus_message_iter_abandon_container(&arguments, &variant);
    return false;
  }
  if (dbus_message_iter_close_container(&arguments, &variant) == FALSE) return false;
  return call(set) != nullptr;
}

std::optional<std::string> busAddress() {
  const Message reply = call(request("org.a11y.Bus", "GetAddress"));
  const char* address = nullptr;
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) == FALSE ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

}  // namespace quillmote::atspi
