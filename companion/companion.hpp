#pragma once
// The companion's one controller: owns the pairing key's lifecycle, the listener and the backend, and
// publishes the status the window shows. A QObject living on the GUI thread (the QCoreApplication's): call
// every member from there; its properties are written on that thread only, and each NOTIFY signal is emitted
// only when its value really changes. start() blocks for the keyring's bounded wait; a locked keyring is
// asked for its own unlock prompt, and the start goes on when the answer arrives (posted to this thread).

#include <QList>
#include <QObject>
#include <QString>
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "backend/resolve_backend.hpp"
#include "companion/tablet_contact.hpp"
#include "companion/tablet_keyring.hpp"
#include "net/serve.hpp"
#include "platform/keychain.hpp"
#include "platform/keyring_watch.hpp"
#include "platform/system_settings.hpp"

namespace quillmote {

class Runtime;
class TcpListener;

class Companion : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)
  Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
  // The selected tablet's key text, while a listener exists and a tablet is selected; empty otherwise.
  Q_PROPERTY(QString key READ key NOTIFY keyChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  // Accessibility access as the desktop thread last answered it: asked when the controller is made (which
  // waits for that answer), at requestAccessibility() and at recheckAccessibility().
  Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)
  // What the companion saw last from a tablet (tablet_contact.hpp), aged at most once a second while a
  // receiver is connected to its NOTIFY signal; nothing is timed before the first contact. While the last
  // "ripple" found Resolve running but not on the accessibility bus, a second line says so.
  Q_PROPERTY(QString lastContact READ lastContact NOTIFY lastContactChanged)

 public:
  // Where the controller stands; state() is its text, so both change together (one NOTIFY signal).
  enum class Phase {
    stopped,   // "Stopped": after construction and after every stop()
    starting,  // "Starting…": the listener is made and not ready yet, or the keyring's unlock prompt waits
    ready,     // "Ready to pair": the current listener reported that it is ready
    failed,    // the failure's own text: no key, no listener, or the listener failed; stopped meanwhile
  };
  Q_ENUM(Phase)

  // Non-owning services; they and the runtime must outlive the controller.
  struct Services {
    Keychain& keychain;
    SystemSettings& settings;
    ResolvePlatform resolve;
    // When given, a key replaced in the keyring by another program takes effect at the next connection.
    KeyringWatch* keyringWatch = nullptr;
    // The clock the contact line ages by; steady_clock::now when not given.
    std::function<std::chrono::steady_clock::time_point()> clock = {};
    // The user's keys.conf (backend/keys_file.hpp): checked by start(), which fails with its fault, and read
    // again before each key command. Empty: Resolve's default keys.
    std::filesystem::path keysFile = {};
    // Where each tablet's last contact is kept across restarts (companion/tablet_state.hpp); nothing keeps
    // them in memory only.
    std::optional<std::filesystem::path> stateFile = {};
    // The wall clock: when tablets are paired, and contacts kept. system_clock::now when not given.
    std::function<std::chrono::system_clock::time_point()> wallClock = {};
  };

  // A paired tablet as the window lists it.
  struct Tablet {
    QString id;
    QString name;
    bool operator==(const Tablet&) const = default;
  };

  // Makes the listener start() opens (never null; a failure throws): TcpListener::create in the app, a
  // scripted listener in tests.
  using ListenerFactory =
      std::function<std::shared_ptr<TcpListener>(asio::any_io_executor executor, std::uint16_t port)>;

  Companion(Services services, Runtime& runtime, std::uint16_t port = Wire::port, ScriptLocation script = {},
            QObject* parent = nullptr);
  Companion(Services services, Runtime& runtime, ListenerFactory makeListener,
            std::uint16_t port = Wire::port, ScriptLocation script = {}, QObject* parent = nullptr);
  // Closes the listener (without publishing anything) and drains as stop() does.
  ~Companion() override;

  // The port the current listener is bound to once it is ready (useful with port 0); 0 otherwise.
  [[nodiscard]] std::uint16_t listeningPort() const;

  [[nodiscard]] Phase phase() const { return phase_; }
  // The status line: the phase's fixed text, or the failure's description in Phase::failed.
  [[nodiscard]] QString state() const;
  [[nodiscard]] QString key() const { return key_; }
  // The paired tablets while a listener exists, oldest first; empty otherwise.
  [[nodiscard]] QList<Tablet> tablets() const;
  // The selected tablet's id: one of tablets(), or empty while there is none.
  [[nodiscard]] QString selectedTablet() const;
  // "Tablet N", a name no tablet has.
  [[nodiscard]] QString defaultTabletName() const;
  // Why name cannot be a new tablet's, in a sentence; empty when it can.
  [[nodiscard]] QString tabletNameFault(const QString& name) const;
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] bool keyboard() const { return keyboard_; }
  [[nodiscard]] QString lastContact() const;

  Q_INVOKABLE void start();
  // Stops accepting at once; the requests already read have up to a second to finish and answer (this call
  // waits for them), then their connections close; no new one begins meanwhile.
  Q_INVOKABLE void stop();
  // Asks the session for access on the desktop thread and returns at once; when the answer comes back here,
  // keyboard is published and, without access, the system's accessibility settings are opened.
  Q_INVOKABLE void requestAccessibility();
  // Asks the trust check afresh on the desktop thread and returns at once; keyboard follows its answer.
  Q_INVOKABLE void recheckAccessibility();
  // Stores a new random key in place of the selected tablet's in the keyring; the next connection of that
  // tablet needs the new key, the others keep theirs. Empty on success, otherwise the text to show (locked
  // keyring, or the key failure); the stored key is then unchanged.
  Q_INVOKABLE QString replaceKey();
  // Makes the tablet with this id the selected one (nothing for an id not listed).
  Q_INVOKABLE void selectTablet(const QString& id);
  // Pairs a new tablet of this name with a key of its own, stored in the keyring, and selects it. Empty, or
  // the text to show (the name's fault, the most tablets, a locked keyring, a failure); nothing is stored
  // then.
  Q_INVOKABLE QString addTablet(const QString& name);
  // Removes the tablet with this id from the keyring: its key opens nothing from the next connection on; the
  // others keep working, those under way finish. Empty, or the text to show (the tablet stays then).
  Q_INVOKABLE QString removeTablet(const QString& id);

 signals:
  void stateChanged();
  void keyChanged();
  // The tablets listed, their names, or the selected one changed.
  void tabletsChanged();
  void runningChanged();
  void keyboardChanged();
  void lastContactChanged();
  // Each request a tablet sent, handled on this thread in batches at most 0.1 s apart (a burst from the
  // network may be thinned to its last events): its address, and whether it did not open with the key.
  void tabletContacted(const QString& address, bool wrongKey);
  // A "ripple" found Resolve running but not on the accessibility bus: once per Resolve process, with the
  // text that tells the user what to do.
  void resolveNotOnBus(const QString& notice);

 protected:
  void connectNotify(const QMetaMethod& signal) override;

 private:
  // defined by the implementation
  struct Impl;
  void setPhase(Phase phase, const QString& failure = {});
  void fail(const QString& failure) { setPhase(Phase::failed, failure); }
  void setKey(const QString& key);
  void setRunning(bool running);
  void setKeyboard(bool keyboard);
  void accessRequested(bool trusted);
  void listenerReported(const std::shared_ptr<TcpListener>& from, bool ready, std::error_code error);
  void askToUnlock();
  void unlockAnswered(std::uint64_t request, bool unlocked);
  void open(std::vector<PairedTablet>& tablets);
  void keyringChanged();
  // These tablets held, and published with the selection and key; with install, the listener's key set made
  // anew when their keys changed.
  void useTablets(std::vector<PairedTablet>& tablets, bool install = true);
  void installKeySet();
  void publishTablets();
  void commandSeen(const QString& tablet, const QString& address, const QString& action);
  void keepContacts();
  void drain();
  void busSighted(pid_t pid, bool onBus);

  Phase phase_ = Phase::stopped;
  QString failure_;  // the text of Phase::failed; empty in every other phase
  QString key_;
  bool running_ = false;
  bool keyboard_ = false;
  QString busNotice_;  // the second line of lastContact, empty while there is none
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmote
