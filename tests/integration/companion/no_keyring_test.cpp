// Sessions without a working Secret Service: a service that never answers and no session bus at all. Every
// keyring call must come back failed within its bounded wait, and the controller must show the key failure.

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "platform/linux/desktop/secret_service_keychain.hpp"
#include "session_tools.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;

// Owns the Secret Service's bus name and never reads a message: every call to it waits for an answer that
// does not come, as with a hung keyring daemon.
class SilentSecretService {
 public:
  SilentSecretService() {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection_ != nullptr) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      owner_ = dbus_bus_request_name(connection_, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                     &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&error);
  }
  ~SilentSecretService() {
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  [[nodiscard]] bool owner() const { return owner_; }

 private:
  DBusConnection* connection_ = nullptr;
  bool owner_ = false;
};

TEST(NoKeyring, HungServiceFailsEveryCallWithinItsLimit) {
  SilentSecretService silent;
  ASSERT_TRUE(silent.owner());

  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {{"short limit", 1s}, {"the app's limit", SecretServiceKeychain().limit()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretServiceKeychain keychain(c.limit);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<KeychainFailure>(keychain.readPairingKey()));
    // Generous bounds: the limit, the grace for a cancel, a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, c.limit + 10s);
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(keychain.addTablet({std::string(32, 'a'), "Tablet 1", "2027-01-04T05:10:23Z", Bytes(32, 1)}),
              KeychainChange::failed);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, c.limit + 10s);
  }

  const auto probe = runProbe();
  EXPECT_EQ(probe.state, "Check the pairing key on this computer.");
  EXPECT_EQ(probe.key, "");
}

TEST(NoKeyring, NoSessionBusFailsAtOnceWithTheKeyFailure) {
  const auto begin = std::chrono::steady_clock::now();
  const auto probe = runProbe("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmote-bus");
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.state, "Check the pairing key on this computer.");
  EXPECT_EQ(probe.key, "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

}  // namespace
}  // namespace quillmote::test
