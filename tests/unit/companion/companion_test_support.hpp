#pragma once
// A controller wired to fakes, a runtime of its own and either the real listener or scripted ones, plus the
// event-loop helpers the tests need. Use from the test's (GUI) thread.

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/companion.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_keychain.hpp"
#include "fakes/fake_resolve_apps.hpp"
#include "fakes/fake_system_settings.hpp"
#include "fakes/fake_tcp_listener.hpp"
#include "net/runtime.hpp"

namespace quillmote::test {

inline const QString stoppedText = QStringLiteral("Stopped");
inline const QString startingText = QStringLiteral("Starting\u2026");
inline const QString readyText = QStringLiteral("Ready to pair");
inline const QString keyFailureText = QStringLiteral("Check the pairing key on this computer.");

// Runs the Qt event loop until condition() holds or the (generous) limit passes; returns condition().
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the event loop for a short while, so that anything already posted is handled.
void drainEvents();

class Rig {
 public:
  // real: TcpListener::create, with the hand-offs counted; scripted: FakeTcpListener.
  enum class Listener { real, scripted };

  explicit Rig(Listener listener = Listener::real, bool trusted = true, std::uint16_t port = 0,
               ScriptLocation script = {}, std::filesystem::path keysFile = {},
               std::optional<std::filesystem::path> stateFile = {});
  ~Rig();

  Companion& companion() { return *companion_; }
  // Destroys the controller early (the fakes and the runtime stay).
  void dropCompanion() { companion_.reset(); }

  // Every NOTIFY signal and state text in the order they were emitted, e.g. "running", "key", "state
  // Stopped".
  [[nodiscard]] const std::vector<std::string>& notes() const { return notes_; }
  void clearNotes() { notes_.clear(); }
  // How often tabletsChanged was emitted.
  [[nodiscard]] int tabletNotes() const { return tabletNotes_; }
  [[nodiscard]] std::vector<std::string> statesSeen() const;
  // The phase and the state text as each stateChanged found them, oldest first.
  struct Status {
    Companion::Phase phase;
    std::string text;
    bool operator==(const Status&) const = default;
  };
  [[nodiscard]] const std::vector<Status>& statusSeen() const { return statusSeen_; }

  // The scripted listeners made so far (Listener::scripted only), oldest first.
  [[nodiscard]] const std::vector<std::shared_ptr<FakeTcpListener>>& listeners() const { return listeners_; }
  [[nodiscard]] int listenersMade() const { return listenersMade_; }
  // Connections the real listener has handed to the controller's connection handler so far.
  [[nodiscard]] int handOffs() const { return *handOffs_; }
  // The next factory call throws this instead of making a listener.
  void failNextListener(std::error_code error) { nextListenerError_ = error; }

  FakeKeychain keychain;
  // What another program's change to the keyring looks like to the controller: fire() tells it.
  class Watch final : public KeyringWatch {
   public:
    void watch(std::function<void()> changed) override { changed_ = std::move(changed); }
    void fire() const {
      if (changed_) changed_();
    }

   private:
    std::function<void()> changed_;
  } keyringWatch;
  FakeSystemSettings settings;
  FakeResolveApps apps;
  FakeKeyPoster keys;
  FakeAccessibilityTree tree;
  FakeAccessibilityTrust trust;
  // The clock the controller's contact line ages by; moved by hand.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The wall clock tablets are paired and contacts kept by; moved by hand.
  std::chrono::system_clock::time_point wallNow =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);

 private:
  Runtime runtime_{2};
  std::vector<std::shared_ptr<FakeTcpListener>> listeners_;
  int listenersMade_ = 0;
  std::shared_ptr<std::atomic<int>> handOffs_ = std::make_shared<std::atomic<int>>(0);
  std::error_code nextListenerError_;
  std::vector<std::string> notes_;
  int tabletNotes_ = 0;
  std::vector<Status> statusSeen_;
  std::unique_ptr<Companion> companion_;
};

}  // namespace quillmote::test
