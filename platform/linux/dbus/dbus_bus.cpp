// libdbus's calls, spelled once; see dbus_bus.hpp.
#include "platform/linux/dbus/dbus_bus.hpp"

#include <dbus/dbus.h>

#include <utility>

namespace quillmote::dbus {
namespace {

constexpr const char* properties = "org.freedesktop.DBus.Properties";

// Nothing but calls' replies is read on these connections: what came unasked (the bus's NameAcquired
// signal, a call from another client) is dropped, up to the first reply: that one belongs to a call still
// being waited for, of this thread or another.
void dropUnasked(DBusConnection* connection) {
  // Borrowing shows the type without taking the message off the queue. Each borrowed message has
  // to be returned or stolen before the queue is used again; an empty queue gives null and ends
  // the loop.
  while (DBusMessage* first = dbus_connection_borrow_message(connection)) {
    const int type = dbus_message_get_type(first);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      dbus_connection_return_message(connection, first);
      return;
    }
    // Stealing takes the message off the queue and hands its reference to us, hence the unref that
    // follows.
    dbus_connection_steal_borrowed_message(connection, first);
    dbus_message_unref(first);
  }
}

}  // namespace

// Runs only for a non-null pointer, since unique_ptr skips its deleter for null; a Message
// therefore gives back exactly one reference.
void MessageUnref::operator()(DBusMessage* message) const {
  dbus_message_unref(message);
}

std::unique_ptr<BusConnection> BusConnection::open(Bus bus) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection =
      dbus_bus_get_private(bus == Bus::session ? DBUS_BUS_SESSION : DBUS_BUS_SYSTEM, &error);
  // The error's text is not used, a null connection being the only sign of failure, but a set
  // error owns memory that has to be freed. Freeing one that was never set does nothing.
  dbus_error_free(&error);
  if (connection == nullptr) return nullptr;
  // dbus_bus_get_private turns exit-on-disconnect on, so it has to be turned off after the
  // connection is made.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return std::make_unique<BusConnection>(connection);
}

std::unique_ptr<BusConnection> BusConnection::open(const std::string& address,
                                                   std::chrono::milliseconds limit) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (connection == nullptr) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // Owned from here on, so the early return after a failed Hello also closes the connection.
  auto bus = std::make_unique<BusConnection>(connection);
  // Hello sent by hand rather than with dbus_bus_register, whose wait has no limit of ours. The name it
  // gives is libdbus's to know only for a connection it registered itself; nothing here needs it.
  if (!replyString(
          bus->call(methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"), limit))) {
    return nullptr;
  }
  return bus;
}

bool BusConnection::stillConnected() {
  // The read has to come first: only by reading does libdbus notice that the other end has closed,
  // and connected() then reports it.
  return dbus_connection_read_write(connection_, 0) != FALSE && connected();
}

// Needs a non-null connection_; both open functions check for null before they construct the
// object.
BusConnection::~BusConnection() {
  // A private connection is closed before its last reference goes.
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool BusConnection::connected() const {
  return dbus_connection_get_is_connected(connection_) != FALSE;
}

Message BusConnection::call(const Message& request, std::chrono::milliseconds limit) {
  return send(request, limit).wait();
}

PendingReply BusConnection::send(const Message& request, std::chrono::milliseconds limit) {
  // A builder that ran out of memory hands on null; the empty PendingReply returned here answers
  // null from wait(), so callers need not check the request themselves.
  if (!request) return {};
  dropUnasked(connection_);
  DBusPendingCall* call = nullptr;
  if (dbus_connection_send_with_reply(connection_, request.get(), &call, static_cast<int>(limit.count())) ==
      FALSE) {
    return {};
  }
  // No main loop runs here to write the queue out; without the flush the request could stay unsent
  // until wait() blocks.
  dbus_connection_flush(connection_);
  return PendingReply(call);  // null when the connection is already closed: waits answer null
}

PendingReply::~PendingReply() {
  if (call_ == nullptr) return;
  // Cancelling makes libdbus forget the call, so a reply that comes later is no longer kept for
  // it; the unref then gives up our own reference.
  dbus_pending_call_cancel(call_);
  dbus_pending_call_unref(call_);
}

PendingReply::PendingReply(PendingReply&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
  if (this != &other) {
    // Takes over the old call and cancels it at the end of this block. Without the self-check
    // above, assigning an object to itself would cancel its own call.
    PendingReply dropped(std::move(*this));
    call_ = std::exchange(other.call_, nullptr);
  }
  return *this;
}

Message PendingReply::wait() {
  if (call_ == nullptr) return nullptr;
  // Emptied before blocking, so that a second wait() answers null and the destructor does not
  // release the call again.
  DBusPendingCall* const call = std::exchange(call_, nullptr);
  dbus_pending_call_block(call);
  Message reply(dbus_pending_call_steal_reply(call));
  dbus_pending_call_unref(call);
  // libdbus reports a timeout or a lost connection as an error message it makes itself, so this
  // one test covers those as well as errors sent by the service.
  if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
  return reply;
}

bool busAnswers(const std::string& address, std::chrono::milliseconds limit) {
  return BusConnection::open(address, limit) != nullptr;
}

Message methodCall(const char* service, const char* path, const char* interface, const char* method,
                   Start start) {
  Message message(dbus_message_new_method_call(service, path, interface, method));
  // New messages allow the bus to start the service, so only Start::never has to change the flag.
  if (message && start == Start::never) dbus_message_set_auto_start(message.get(), FALSE);
  return message;
}

Message propertyGet(const char* service, const char* path, const char* interface, const char* property) {
  Message get = methodCall(service, path, properties, "Get");
  if (!get || dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                       DBUS_TYPE_INVALID) == FALSE) {
    return nullptr;
  }
  return get;
}

Message propertySetBool(const char* service, const char* path, const char* interface, const char* property,
                        bool value) {
  Message set = methodCall(service, path, properties, "Set");
  if (!set) return nullptr;
  DBusMessageIter arguments;
  DBusMessageIter variant;
  // libdbus reads a 32-bit dbus_bool_t through the pointer it is given; the address of a one-byte
  // bool would make it read too far.
  const dbus_bool_t boolean = value ? TRUE : FALSE;
  dbus_message_iter_init_append(set.get(), &arguments);
  // Set takes the interface, the property name and a variant, in that order. For strings libdbus
  // wants the address of the char pointer, not the pointer itself.
  if (dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, static_cast<const void*>(&interface)) ==
          FALSE ||
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, static_cast<const void*>(&property)) ==
          FALSE ||
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                       &variant) == FALSE) {
    return nullptr;
  }
  if (dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &boolean) == FALSE) {
    // An open container has to be closed or abandoned before its message is freed, which happens
    // when set goes out of scope.
    dbus_message_iter_abandon_container(&arguments, &variant);
    return nullptr;
  }
  if (dbus_message_iter_close_container(&arguments, &variant) == FALSE) return nullptr;
  return set;
}

std::optional<std::string> replyString(const Message& reply) {
  const char* text = nullptr;
  if (!reply ||
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) == FALSE ||
      text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  // text points into the reply's own memory, so it is copied to outlive the message.
  return std::string(text);
}

std::optional<bool> replyVariantBool(const Message& reply) {
  DBusMessageIter body;
  if (!reply || dbus_message_iter_init(reply.get(), &body) == FALSE ||
      dbus_message_iter_get_arg_type(&body) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  DBusMessageIter value;
  // Steps into the variant: a reply holding a variant with TRUE gives true, while a bare boolean
  // was already turned away above and a variant holding a string gives nothing below.
  dbus_message_iter_recurse(&body, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
  dbus_bool_t enabled = FALSE;
  dbus_message_iter_get_basic(&value, &enabled);
  return enabled != FALSE;
}

}  // namespace quillmote::dbus
