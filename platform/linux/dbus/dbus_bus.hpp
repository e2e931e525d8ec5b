#pragma once
// libdbus in the few shapes the platform uses: a private bus connection, a method call with a time limit, and
// the basic value a reply holds. A BusConnection may be called from several threads at once (libdbus locks
// it); messages belong to one thread at a time. Nothing here throws.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;

namespace quillmote::dbus {

struct MessageUnref {
  void operator()(DBusMessage* message) const;
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A call on its way: its reply is waited for when it is needed, so that other work can be done while the
// request travels. Dropped unwaited, the reply is not waited for.
class PendingReply {
 public:
  PendingReply() = default;
  explicit PendingReply(DBusPendingCall* call) : call_(call) {}
  ~PendingReply();
  PendingReply(PendingReply&& other) noexcept;
  PendingReply& operator=(PendingReply&& other) noexcept;

  // The reply, once it came or the call's limit passed; null for an error reply, a timeout or a lost bus.
  // Once only: a second wait answers null.
  [[nodiscard]] Message wait();

 private:
  DBusPendingCall* call_ = nullptr;  // owns one reference
};

enum class Bus { session, system };

// A connection of our own to a bus: never the library's shared one, which other code in the process may use
// with other settings, and never one that ends the process when the bus closes, as libdbus does by default.
// Closed when destroyed.
class BusConnection {
 public:
  // Nothing when the bus cannot be reached.
  [[nodiscard]] static std::unique_ptr<BusConnection> open(Bus bus);
  // A connection to the bus daemon at address (a D-Bus address such as "unix:path=…"), registered with it
  // (Hello answered within limit); nothing when it cannot be reached or does not answer in time.
  [[nodiscard]] static std::unique_ptr<BusConnection> open(const std::string& address,
                                                           std::chrono::milliseconds limit);
  explicit BusConnection(DBusConnection* connection) : connection_(connection) {}
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // False once the bus has gone away.
  [[nodiscard]] bool connected() const;
  // The same after reading, without waiting, what the bus sent: a bus that closed while the connection sat
  // idle shows here at once, without a failed call first.
  [[nodiscard]] bool stillConnected();

  // The reply to request within limit; null for a null request, an error reply, a timeout or a lost bus.
  // Drops what came unasked (the bus's NameAcquired signal), since nothing else reads this connection.
  [[nodiscard]] Message call(const Message& request, std::chrono::milliseconds limit);

  // The same call sent now, its reply waited for later (the request is written before this returns).
  [[nodiscard]] PendingReply send(const Message& request, std::chrono::milliseconds limit);

 private:
  DBusConnection* connection_;  // owns one reference
};

// Whether a bus daemon at address (a D-Bus address such as "unix:path=…") answers within limit: it takes a
// connection and replies to Hello, the first call every client makes. The connection is closed again.
[[nodiscard]] bool busAnswers(const std::string& address, std::chrono::milliseconds limit);

// How a call treats a service that is not running: started by the bus for it, or answered at once as having
// no owner (a stopped daemon stays stopped).
enum class Start { service, never };

// A method call to service's object at path; null when out of memory.
[[nodiscard]] Message methodCall(const char* service, const char* path, const char* interface,
                                 const char* method, Start start = Start::service);

// A property's Get call on org.freedesktop.DBus.Properties; null when out of memory.
[[nodiscard]] Message propertyGet(const char* service, const char* path, const char* interface,
                                  const char* property);
// A property's Set call with a boolean value; null when out of memory.
[[nodiscard]] Message propertySetBool(const char* service, const char* path, const char* interface,
                                      const char* property, bool value);

// The reply's first value as a non-empty string; nothing for a null reply or one of another shape.
[[nodiscard]] std::optional<std::string> replyString(const Message& reply);
// The reply's first value as a boolean inside a variant (a property's Get); nothing otherwise.
[[nodiscard]] std::optional<bool> replyVariantBool(const Message& reply);

}  // namespace quillmote::dbus
