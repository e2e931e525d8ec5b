// The session's accessibility switch over GDBus; see atspi_status.hpp.
#include "platform/linux/atspi_status.hpp"

#include <gio/gio.h>

#include <memory>

namespace quillmote::atspi {
namespace {

// Long enough for D-Bus to start the accessibility bus launcher on first use, short enough that a stuck
// session never holds a caller for long.
constexpr int callTimeoutMs = 1500;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Bus sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return Bus(bus);
}

Variant call(const char* interface, const char* method, GVariant* parameters, const GVariantType* replyType) {
  const Bus bus = sessionBus();
  if (!bus) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", interface, method, parameters,
                                  replyType, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

}  // namespace

std::optional<bool> readIsEnabled() {
  const Variant reply = call("org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const Variant value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

bool writeIsEnabled(bool enabled) {
  const Variant reply = call(
      "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled ? TRUE : FALSE)),
      nullptr);
  return reply != nullptr;
}

std::optional<std::string> busAddress() {
  const Variant reply = call("org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

}  // namespace quillmote::atspi
