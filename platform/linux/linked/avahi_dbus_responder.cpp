// MdnsResponder from avahi-daemon over a private system bus connection: its host name's FQDN, then that
// name resolved once per address family, as a tablet's lookup would be answered. A stopped daemon is not
// started, as with Avahi's own client library.
#include "platform/linux/linked/avahi_dbus_responder.hpp"

#include <dbus/dbus.h>

#include <cstdint>

#include "platform/linux/dbus/dbus_bus.hpp"

namespace quillmote {
namespace {

// Builds one answer from up to three calls on a single bus connection: first the name, then that
// name resolved for IPv4 and for IPv6. Without a connection or a name there is no answer at all,
// while a family that fails to resolve is merely left out, so an answer may carry a name and no
// addresses. callLimit applies to each call separately, so the three together may take about 6 s.
constexpr std::chrono::milliseconds callLimit{2000};
constexpr std::int32_t anyInterface = -1;
constexpr std::int32_t anyProtocol = -1;
// Avahi's own protocol numbers, not AF_INET and AF_INET6 from the socket headers.
constexpr std::int32_t inet = 0;
constexpr std::int32_t inet6 = 1;

dbus::Message serverCall(const char* method) {
  return dbus::methodCall("org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server", method,
                          dbus::Start::never);
}

std::optional<std::string> resolve(dbus::BusConnection& bus, const std::string& name, std::int32_t family) {
  dbus::Message call = serverCall("ResolveHostName");
  if (!call) return std::nullopt;
  // libdbus takes the address of each argument, for a string the address of its pointer, so every
  // value needs a variable.
  const char* text = name.c_str();
  const std::int32_t interface = anyInterface;
  const std::int32_t protocol = anyProtocol;
  const std::uint32_t flags = 0;
  if (dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol,
                               DBUS_TYPE_STRING, &text, DBUS_TYPE_INT32, &family, DBUS_TYPE_UINT32, &flags,
                               DBUS_TYPE_INVALID) == FALSE) {
    return std::nullopt;
  }
  const dbus::Message reply = bus.call(call, callLimit);
  std::int32_t gotInterface = 0, gotProtocol = 0, gotFamily = 0;
  const char* gotName = nullptr;
  const char* address = nullptr;
  std::uint32_t gotFlags = 0;
  // The types must match the reply in order, though only the address is used; a mismatch counts as
  // not resolved.
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &gotInterface, DBUS_TYPE_INT32,
                            &gotProtocol, DBUS_TYPE_STRING, &gotName, DBUS_TYPE_INT32, &gotFamily,
                            DBUS_TYPE_STRING, &address, DBUS_TYPE_UINT32, &gotFlags,
                            DBUS_TYPE_INVALID) == FALSE ||
      address == nullptr) {
    return std::nullopt;
  }
  // Copied because address points into reply, which is released on return.
  return std::string(address);
}

}  // namespace

std::optional<MdnsAnswer> AvahiDbusResponder::answer() {
  const auto bus = dbus::BusConnection::open(dbus::Bus::system);
  if (!bus) return std::nullopt;
  const auto name = dbus::replyString(bus->call(serverCall("GetHostNameFqdn"), callLimit));
  if (!name) return std::nullopt;
  MdnsAnswer answer{.name = *name, .addresses = {}};
  for (const std::int32_t family : {inet, inet6}) {
    if (auto address = resolve(*bus, *name, family)) answer.addresses.push_back(*address);
  }
  return answer;
}

}  // namespace quillmote
