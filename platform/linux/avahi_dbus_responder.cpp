// MdnsResponder from avahi-daemon over a private system bus connection: its host name's FQDN, then that
// name resolved once per address family, as a tablet's lookup would be answered. A stopped daemon is not
// started (auto-start off), as with Avahi's own client library.
#include <dbus/dbus.h>

#include <cstdint>

#include "platform/mdns_responder.hpp"

namespace quillmote {
namespace {

// The limit applies to each call, not to the whole lookup: answer() makes up to three calls in a
// row, so a stuck daemon can hold its caller for about 6000 ms.
constexpr int callTimeoutMs = 2000;
constexpr std::int32_t anyInterface = -1;
constexpr std::int32_t anyProtocol = -1;
// Avahi's own protocol numbers, not the system's AF_INET and AF_INET6, which have other values.
constexpr std::int32_t inet = 0;
constexpr std::int32_t inet6 = 1;

// libdbus requires a private connection to be closed before its last reference is dropped, so the
// two calls must stay in this order.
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

Message serverCall(const char* method) {
  Message call(
      dbus_message_new_method_call("org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server", method));
  if (call) dbus_message_set_auto_start(call.get(), FALSE);
  return call;
}

// A null call passes through as a null reply, so callers can nest serverCall() without a check. An
// error reply also comes back as null, because libdbus turns it into the DBusError that is freed
// here.
Message send(DBusConnection* bus, const Message& call) {
  if (!call) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(bus, call.get(), callTimeoutMs, &error));
  dbus_error_free(&error);
  return reply;
}

std::optional<std::string> fqdn(DBusConnection* bus) {
  const Message reply = send(bus, serverCall("GetHostNameFqdn"));
  const char* name = nullptr;
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) == FALSE ||
      name == nullptr || *name == '\0') {
    return std::nullopt;
  }
  // The text belongs to reply and dies with it, hence the copy.
  return std::string(name);
}

std::optional<std::string> resolve(DBusConnection* bus, const std::string& name, std::int32_t family) {
  Message call = serverCall("ResolveHostName");
  if (!call) return std::nullopt;
  const char* text = name.c_str();
  const std::int32_t interface = anyInterface;
  const std::int32_t protocol = anyProtocol;
  const std::uint32_t flags = 0;
  // libdbus reads each argument through its address, so the constants are first copied into locals
  // of the exact wire width, and the string is passed as the address of a pointer.
  if (dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol,
                               DBUS_TYPE_STRING, &text, DBUS_TYPE_INT32, &family, DBUS_TYPE_UINT32, &flags,
                               DBUS_TYPE_INVALID) == FALSE) {
    return std::nullopt;
  }
  const Message reply = send(bus, call);
  // The reply's values are matched by type and position, so the five that are not used still need
  // a place to go before address can be read.
  std::int32_t gotInterface = 0, gotProtocol = 0, gotFamily = 0;
  const char* gotName = nullptr;
  const char* address = nullptr;
  std::uint32_t gotFlags = 0;
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &gotInterface, DBUS_TYPE_INT32,
                            &gotProtocol, DBUS_TYPE_STRING, &gotName, DBUS_TYPE_INT32, &gotFamily,
                            DBUS_TYPE_STRING, &address, DBUS_TYPE_UINT32, &gotFlags,
                            DBUS_TYPE_INVALID) == FALSE ||
      address == nullptr) {
    return std::nullopt;
  }
  return std::string(address);
}

// Without a name there is no answer at all, while a name that resolves in neither family still
// gives an answer with an empty address list.
class AvahiDbusResponder final : public MdnsResponder {
 public:
  std::optional<MdnsAnswer> answer() override {
    DBusError error;
    dbus_error_init(&error);
    const Connection bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error));
    dbus_error_free(&error);
    if (!bus) return std::nullopt;
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    auto name = fqdn(bus.get());
    if (!name) return std::nullopt;
    MdnsAnswer answer{.name = *name, .addresses = {}};
    // A family that fails is skipped: with only IPv6 resolved, addresses holds one entry. When
    // both succeed, the IPv4 address comes first.
    for (const std::int32_t family : {inet, inet6}) {
      if (auto address = resolve(bus.get(), *name, family)) answer.addresses.push_back(*address);
    }
    return answer;
  }
};

}  // namespace

std::unique_ptr<MdnsResponder> makeLinuxMdnsResponder() {
  return std::make_unique<AvahiDbusResponder>();
}

}  // namespace quillmote
