// See companion.hpp. The controller only: its phase, the key's lifecycle (load, unlock, replace, the keyring
// watch), the listener's lifecycle, and the published fields. No request passes here: the listener runs the
// connection handler made in net/connection_handler.* once per key, which serves the exchange and hands the
// request to the backend; this file only swaps that handler when the key changes. Tablet contacts are taken
// by the ContactDesk (contact_relay.*), the trust check is asked of the backend's desktop thread.
// Reports from other threads (the listener's, the unlock's, the desktop thread's, the keyring watch's) are
// posted to the application object's (GUI) thread and checked there against a guarded pointer to the
// controller, so a report that races with the controller's destruction never touches it. Each published
// field emits its NOTIFY signal only when its value changes: a repeated "ready" report writes the same values
// again and the window has nothing to redraw. An unlock's answer counts only for the request still waiting:
// after stop() none waits, and after a new start() the waiting one has another number.

#include "companion/companion.hpp"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>
#include <set>
#include <utility>
#include <variant>

#include "backend/bus_notice.hpp"
#include "backend/keys_file.hpp"
#include "companion/companion_key.hpp"
#include "companion/contact_relay.hpp"
#include "net/connection_handler.hpp"
#include "net/runtime.hpp"
#include "net/tcp_listener.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {
namespace {

// The fixed status texts; a failure brings its own.
QString fixedText(Companion::Phase phase) {
  switch (phase) {
    case Companion::Phase::stopped:
      return QStringLiteral("Stopped");
    case Companion::Phase::starting:
      return QStringLiteral("Starting\u2026");
    case Companion::Phase::ready:
      return QStringLiteral("Ready to pair");
    case Companion::Phase::failed:
      break;
  }
  return {};
}

// How long a stop lets the requests already read finish and answer before it closes their connections.
constexpr std::chrono::milliseconds stopDrainLimit{1000};

QString keyFailureText() {
  const auto message = WireError(WireError::key).message();
  return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

// Runs work with the controller on the GUI thread (the application object's), from any thread. The
// application object outlives every controller; the controller itself may be gone by the time work would run,
// which the guarded pointer tells there, and then nothing runs; nor does anything while the process shuts
// down.
template <class Work>
void onGuiThread(const QPointer<Companion>& self, Work work) {
  QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [self, work = std::move(work)]() mutable {
        if (self) work(*self);
      },
      Qt::QueuedConnection);
}

void detach(TcpListener& listener) {
  // Callbacks first: the state callback holds the listener, and nothing may be reported once it is gone.
  listener.setStateHandler({});
  listener.setConnectionHandler({});
  listener.cancel();
}

}  // namespace

struct Companion::Impl {
  Keychain& keychain;
  SystemSettings& settings;
  Runtime& runtime;
  ListenerFactory makeListener;
  std::uint16_t port;
  std::shared_ptr<TcpListener> listener{};
  std::shared_ptr<ResolveBackend> backend;
  RequestHandler requests{};  // every exchange's: the backend's handle
  // The requests the current listener's exchanges carry out; drained when it stops.
  std::shared_ptr<net::RequestsInFlight> inFlight{};
  // While the keyring's unlock prompt waits for the user: no listener and no key yet, "Starting…" shown.
  bool unlocking = false;
  std::uint64_t unlockRequest = 0;  // the number of the latest unlock asked for
  // What the network threads saw of tablets, taken here; a child.
  ContactDesk* contacts = nullptr;
  std::filesystem::path keysFile{};
  // The Resolve processes already reported as not on the accessibility bus.
  std::set<pid_t> toldNotOnBus{};
};

Companion::Companion(Services services, Runtime& runtime, std::uint16_t port, ScriptLocation script,
                     QObject* parent)
    : Companion(
          std::move(services), runtime,
          // One accepting socket per connection shard: each exchange then stays on the thread that accepted
          // it.
          [&runtime](asio::any_io_executor executor, std::uint16_t listenPort) {
            return TcpListener::create(std::move(executor), listenPort, runtime.shardExecutors());
          },
          port, std::move(script), parent) {}

Companion::Companion(Services services, Runtime& runtime, ListenerFactory makeListener, std::uint16_t port,
                     ScriptLocation script, QObject* parent)
    : QObject(parent) {
  phase_ = Phase::stopped;
  failure_.clear();
  key_.clear();
  running_ = false;
  impl_ = std::unique_ptr<Impl>(
      new Impl{services.keychain, services.settings, runtime, std::move(makeListener), port, nullptr,
               std::make_shared<ResolveBackend>(services.resolve, std::move(script), activationPause,
                                                scriptIdleTime, services.keysFile)});
  impl_->keysFile = std::move(services.keysFile);
  impl_->requests = forwardingTo(impl_->backend);
  auto clock = services.clock ? std::move(services.clock) : [] { return std::chrono::steady_clock::now(); };
  impl_->contacts = new ContactDesk(
      std::move(clock),
      [this] { return isSignalConnected(QMetaMethod::fromSignal(&Companion::lastContactChanged)); }, this);
  connect(impl_->contacts, &ContactDesk::contacted, this, &Companion::tabletContacted);
  connect(impl_->contacts, &ContactDesk::lineChanged, this, &Companion::lastContactChanged);
  // The one answer waited for here: the window's first look shows the access as it is. Nothing the desktop
  // thread does meanwhile waits for this thread.
  std::promise<bool> trusted;
  impl_->backend->askTrust([&trusted](bool answer) { trusted.set_value(answer); });
  keyboard_ = trusted.get_future().get();
  impl_->backend->observeBus([self = QPointer<Companion>(this)](pid_t pid, bool onBus) {
    onGuiThread(self, [pid, onBus](Companion& companion) { companion.busSighted(pid, onBus); });
  });
  // A Qt 5 Resolve started from now on finds the accessibility bus.
  impl_->backend->prepareDesktop();
  if (services.keyringWatch != nullptr) {
    services.keyringWatch->watch([self = QPointer<Companion>(this)] {
      onGuiThread(self, [](Companion& companion) { companion.keyringChanged(); });
    });
  }
}

void Companion::keyringChanged() {
  // Only a running listener holds a key; a later start() reads the keyring anyway.
  if (!impl_->listener) return;
  KeychainLookup lookup = impl_->keychain.readPairingKey();
  auto* bytes = std::get_if<Bytes>(&lookup);
  std::optional<PairingKey> key = bytes != nullptr ? pairingKeyFrom(*bytes) : std::nullopt;
  if (!key) return;  // gone or unreadable: keep serving
  useKey(*key);
}

// Connections accepted from here on get the new key; those under way finish with the one they have.
void Companion::useKey(PairingKey& loaded) {
  const QString text = QString::fromStdString(keyText(loaded));
  if (text == key_) {
    wipe(loaded);
    return;
  }
  const SharedKey key = shareKey(loaded);
  impl_->listener->setConnectionHandler(connectionHandler(net::oneTabletKey(key), impl_->requests,
                                                          impl_->contacts->observer(), impl_->inFlight));
  setKey(text);
}

QString Companion::replaceKey() {
  PairingKeyLoad made = replaceWithNewPairingKey(impl_->keychain);
  switch (made.outcome) {
    case PairingKeyLoad::Outcome::loaded:
      break;
    case PairingKeyLoad::Outcome::locked:
      return QStringLiteral("The login keyring is locked; unlock it, then make a new key again.");
    case PairingKeyLoad::Outcome::failed:
      return keyFailureText();
  }
  if (impl_->listener) {
    useKey(made.key);
  } else {
    wipe(made.key);
  }
  return {};
}

Companion::~Companion() {
  if (impl_->unlocking) impl_->keychain.cancelUnlock();
  if (impl_->listener) detach(*impl_->listener);
  drain();
}

// Nothing new begins; what was read already has up to stopDrainLimit to answer, then its connection closes.
// Blocks this thread meanwhile: nothing the requests wait for runs here.
void Companion::drain() {
  if (!impl_->inFlight) return;
  // Those still under way now have their connections closed: from here on they must act no more either.
  if (!impl_->inFlight->drain(stopDrainLimit))
    impl_->backend->bringDeadlinesForward(std::chrono::steady_clock::now());
  impl_->inFlight.reset();
}

std::uint16_t Companion::listeningPort() const {
  return impl_->listener ? impl_->listener->boundPort() : 0;
}

void Companion::setKeyboard(bool keyboard) {
  if (keyboard_ == keyboard) return;
  keyboard_ = keyboard;
  emit keyboardChanged();
}

QString Companion::lastContact() const {
  const QString& line = impl_->contacts->line();
  return busNotice_.isEmpty() ? line : line + QLatin1Char('\n') + busNotice_;
}

void Companion::busSighted(pid_t pid, bool onBus) {
  const QString notice = onBus ? QString() : QString::fromStdString(notOnBusNotice(pid));
  if (!onBus && impl_->toldNotOnBus.insert(pid).second) emit resolveNotOnBus(notice);
  if (notice == busNotice_) return;
  busNotice_ = notice;
  emit lastContactChanged();
}

void Companion::connectNotify(const QMetaMethod& signal) {
  QObject::connectNotify(signal);
  if (signal == QMetaMethod::fromSignal(&Companion::lastContactChanged)) impl_->contacts->watchBegan();
}

QString Companion::state() const {
  return phase_ == Phase::failed ? failure_ : fixedText(phase_);
}

void Companion::setPhase(Phase phase, const QString& failure) {
  const QString before = state();
  const Phase was = phase_;
  phase_ = phase;
  failure_ = phase == Phase::failed ? failure : QString();
  if (phase_ != was || state() != before) emit stateChanged();
}

void Companion::setKey(const QString& key) {
  if (key_ == key) return;
  key_ = key;
  emit keyChanged();
}

void Companion::setRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  emit runningChanged();
}

void Companion::start() {
  Impl& impl = *impl_;
  // Also while the unlock prompt waits: one prompt, one start.
  if (impl.listener || impl.unlocking) return;
  // A keys.conf with a fault would send keys the user did not mean: nothing starts until it is mended.
  if (auto keys = readKeysFile(impl.keysFile); auto* fault = std::get_if<std::string>(&keys)) {
    fail(QString::fromStdString(*fault));
    return;
  }

  auto loaded = loadOrCreatePairingKey(impl.keychain);
  switch (loaded.outcome) {
    case PairingKeyLoad::Outcome::loaded:
      open(loaded.key);
      return;
    case PairingKeyLoad::Outcome::locked:
      askToUnlock();
      return;
    case PairingKeyLoad::Outcome::failed:
      fail(keyFailureText());
      return;
  }
}

void Companion::askToUnlock() {
  Impl& impl = *impl_;
  impl.unlocking = true;
  const std::uint64_t request = ++impl.unlockRequest;
  setPhase(Phase::starting);
  impl.keychain.unlock([self = QPointer<Companion>(this), request](bool unlocked) {
    onGuiThread(self,
                [request, unlocked](Companion& companion) { companion.unlockAnswered(request, unlocked); });
  });
}

void Companion::unlockAnswered(std::uint64_t request, bool unlocked) {
  Impl& impl = *impl_;
  // Stopped (or destroyed and rebuilt) meanwhile: the answer belongs to a start nobody waits for any more.
  if (!impl.unlocking || request != impl.unlockRequest) return;
  impl.unlocking = false;
  if (!unlocked) {
    fail(keyFailureText());
    return;
  }
  // Still locked after an accepted prompt counts as a failure too: the user is not asked twice for one click.
  auto loaded = loadOrCreatePairingKey(impl.keychain);
  if (loaded.outcome != PairingKeyLoad::Outcome::loaded) {
    fail(keyFailureText());
    return;
  }
  open(loaded.key);
}

void Companion::open(PairingKey& loaded) {
  Impl& impl = *impl_;
  const SharedKey key = shareKey(loaded);  // the one copy from here on; loaded is wiped

  std::shared_ptr<TcpListener> listener;
  try {
    listener = impl.makeListener(impl.runtime.executor(), impl.port);
  } catch (const std::system_error& error) {
    fail(QString::fromStdString(error.code().message()));
    return;
  } catch (const std::exception& error) {
    fail(QString::fromUtf8(error.what()));
    return;
  }
  impl.listener = listener;
  impl.inFlight = net::RequestsInFlight::create();
  setKey(QString::fromStdString(keyText(*key)));
  setPhase(Phase::starting);

  listener->setStateHandler([self = QPointer<Companion>(this), from = std::weak_ptr<TcpListener>(listener)](
                                TcpListener::State state, std::error_code error) {
    onGuiThread(self, [from, ready = state == TcpListener::State::ready, error](Companion& companion) {
      if (auto listener = from.lock()) companion.listenerReported(listener, ready, error);
    });
  });
  listener->setConnectionHandler(
      connectionHandler(net::oneTabletKey(key), impl.requests, impl.contacts->observer(), impl.inFlight));
  listener->start();
}

void Companion::listenerReported(const std::shared_ptr<TcpListener>& from, bool ready,
                                 std::error_code error) {
  // A listener that was stopped or replaced has nothing more to say.
  if (from != impl_->listener) return;
  if (ready) {
    setRunning(true);
    setPhase(Phase::ready);
  } else {
    stop();
    fail(QString::fromStdString(error.message()));
  }
}

void Companion::stop() {
  if (impl_->unlocking) {
    impl_->unlocking = false;
    impl_->keychain.cancelUnlock();  // its answer, false or late, no longer counts
  }
  if (impl_->listener) detach(*impl_->listener);
  impl_->listener.reset();
  drain();
  impl_->backend->endScriptProcess();  // the kept Resolve script goes with the companion
  setRunning(false);
  setKey({});
  setPhase(Phase::stopped);
}

void Companion::requestAccessibility() {
  impl_->backend->requestTrust([self = QPointer<Companion>(this)](bool trusted) {
    onGuiThread(self, [trusted](Companion& companion) { companion.accessRequested(trusted); });
  });
}

void Companion::accessRequested(bool trusted) {
  setKeyboard(trusted);
  if (!trusted) impl_->settings.openAccessibilitySettings();
}

void Companion::recheckAccessibility() {
  impl_->backend->askTrust([self = QPointer<Companion>(this)](bool trusted) {
    onGuiThread(self, [trusted](Companion& companion) { companion.setKeyboard(trusted); });
  });
}

}  // namespace quillmote
