// See companion.hpp. The controller only: its phase, the tablets' keys and their lifecycle (load, unlock,
// add, replace, remove, the keyring watch), the listener's lifecycle, and the published fields. No request
// passes here: the listener runs the connection handler made in net/connection_handler.* once per set of
// tablet keys, which serves the exchange and hands the request to the backend; this file only swaps that
// handler when the tablets change. Tablet contacts are taken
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
#include <QTimer>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "backend/bus_notice.hpp"
#include "backend/keys_file.hpp"
#include "companion/contact_relay.hpp"
#include "companion/tablet_state.hpp"
#include "net/connection_handler.hpp"
#include "net/runtime.hpp"
#include "net/tablet_keys.hpp"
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

const QString lockedText =
    QStringLiteral("The login keyring is locked; unlock it, then make a new key again.");

QString textOf(const std::string& text) {
  return QString::fromStdString(text);
}

// What a tablet change that did not happen says to the user.
QString changeFailureText(TabletsOutcome outcome) {
  if (outcome == TabletsOutcome::locked)
    return QStringLiteral("The login keyring is locked; unlock it, then try again.");
  return keyFailureText();
}

// The contacts' wall-clock time as the line's steady clock sees it.
std::chrono::steady_clock::time_point steadyTimeOf(std::chrono::system_clock::time_point at,
                                                   std::chrono::system_clock::time_point wallNow,
                                                   std::chrono::steady_clock::time_point steadyNow) {
  return steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - at);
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
  // One tablet while a listener exists: its key shared with the key set (held once), or null when its item
  // holds no usable key.
  struct Held {
    std::string id;
    std::string name;
    std::string paired;
    SharedKey key;
  };
  std::vector<Held> tablets{};  // oldest first, as loadTablets gives them
  std::string selected{};       // the selected tablet's id; empty while there is none

  // The held tablet with this id, or null.
  [[nodiscard]] const Held* tablet(std::string_view id) const {
    const auto found =
        std::find_if(tablets.begin(), tablets.end(), [&](const Held& held) { return held.id == id; });
    return found == tablets.end() ? nullptr : &*found;
  }
  // The held tablets as the rules over a keychain see them; withKeys, each key copied (useTablets shares it
  // again, or keeps the shared key of one that did not change).
  [[nodiscard]] std::vector<PairedTablet> paired(bool withKeys) const {
    std::vector<PairedTablet> listed;
    listed.reserve(tablets.size());
    for (const auto& held : tablets) {
      listed.push_back({held.id, held.name, held.paired, std::nullopt});
      if (withKeys && held.key) listed.back().key = *held.key;
    }
    return listed;
  }
  // Which tablet last opened from each address, kept from one key set to the next.
  std::shared_ptr<net::LastOpened> lastOpened = std::make_shared<net::LastOpened>();
  std::function<std::chrono::system_clock::time_point()> wallClock{};
  std::unique_ptr<TabletState> kept{};  // the contacts kept across restarts
  QTimer* keeping = nullptr;            // a child: the next write of contacts kept in memory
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
  impl_->wallClock =
      services.wallClock ? std::move(services.wallClock) : [] { return std::chrono::system_clock::now(); };
  impl_->kept = std::make_unique<TabletState>(
      std::move(services.stateFile),
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, impl_->wallClock);
  impl_->keeping = new QTimer(this);
  impl_->keeping->setSingleShot(true);
  connect(impl_->keeping, &QTimer::timeout, this, &Companion::keepContacts);
  impl_->requests = forwardingTo(impl_->backend);
  auto clock = services.clock ? std::move(services.clock) : [] { return std::chrono::steady_clock::now(); };
  impl_->contacts = new ContactDesk(
      std::move(clock),
      [this] { return isSignalConnected(QMetaMethod::fromSignal(&Companion::lastContactChanged)); }, this);
  connect(impl_->contacts, &ContactDesk::contacted, this, &Companion::tabletContacted);
  connect(impl_->contacts, &ContactDesk::commandFrom, this, &Companion::commandSeen);
  impl_->contacts->setNames([this](const std::string& id) {
    for (const auto& tablet : impl_->tablets) {
      if (tablet.id == id) return textOf(tablet.name);
    }
    return QString();
  });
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
  // Only a running listener holds keys; a later start() reads the keyring anyway.
  if (!impl_->listener) return;
  TabletsLoad load = loadTablets(impl_->keychain, false, impl_->wallClock());
  if (load.outcome != TabletsOutcome::done) return;  // locked or unreadable: keep serving as we are
  useTablets(load.tablets);
}

// Connections accepted from here on are opened with these tablets' keys; those under way finish with the set
// they have. A tablet whose key did not change keeps its shared key, so each key's bytes stay held once.
void Companion::useTablets(std::vector<PairedTablet>& tablets, bool install) {
  Impl& impl = *impl_;
  std::vector<Impl::Held> held;
  held.reserve(tablets.size());
  for (auto& tablet : tablets) {
    SharedKey key;
    if (tablet.key) {
      for (const auto& before : impl.tablets) {
        if (before.id == tablet.id && before.key && *before.key == *tablet.key) key = before.key;
      }
      if (!key) {
        key = shareKey(*tablet.key);
      } else {
        wipe(*tablet.key);
      }
      tablet.key.reset();
    }
    held.push_back({std::move(tablet.id), std::move(tablet.name), std::move(tablet.paired), std::move(key)});
  }
  const bool sameKeys =
      held.size() == impl.tablets.size() &&
      std::equal(held.begin(), held.end(), impl.tablets.begin(),
                 [](const Impl::Held& a, const Impl::Held& b) { return a.id == b.id && a.key == b.key; });
  impl.tablets = std::move(held);
  if (!sameKeys && install) installKeySet();
  impl.kept->forgetAllBut([&impl](const std::string& id) { return impl.tablet(id) != nullptr; });
  keepContacts();
  publishTablets();
}

// The first mostTablets tablets that hold a key, in their order, open the connections accepted from now on.
void Companion::installKeySet() {
  Impl& impl = *impl_;
  std::vector<net::TabletKey> keys;
  for (const auto& tablet : impl.tablets) {
    if (tablet.key && keys.size() < mostTablets) keys.push_back({tablet.id, tablet.key});
  }
  impl.listener->setConnectionHandler(
      connectionHandler(std::make_shared<const net::TabletKeys>(std::move(keys), impl.lastOpened),
                        impl.requests, impl.contacts->observer(), impl.inFlight));
}

// The selection stays on its tablet while it is listed, else goes to the first one.
void Companion::publishTablets() {
  Impl& impl = *impl_;
  const Impl::Held* selected = impl.tablet(impl.selected);
  if (selected == nullptr && !impl.tablets.empty()) selected = &impl.tablets.front();
  impl.selected = selected != nullptr ? selected->id : std::string();
  setKey(selected != nullptr && selected->key ? QString::fromStdString(keyText(*selected->key)) : QString());
  emit tabletsChanged();
}

QList<Companion::Tablet> Companion::tablets() const {
  QList<Tablet> listed;
  for (const auto& tablet : impl_->tablets) listed.append({textOf(tablet.id), textOf(tablet.name)});
  return listed;
}

QString Companion::selectedTablet() const {
  return textOf(impl_->selected);
}

QString Companion::defaultTabletName() const {
  return textOf(quillmote::defaultTabletName(impl_->paired(false)));
}

QString Companion::tabletNameFault(const QString& name) const {
  const auto fault = quillmote::tabletNameFault(name.toStdString(), impl_->paired(false));
  return fault ? textOf(*fault) : QString();
}

void Companion::selectTablet(const QString& id) {
  const std::string wanted = id.toStdString();
  if (wanted == impl_->selected || impl_->tablet(wanted) == nullptr) return;
  impl_->selected = wanted;
  publishTablets();
}

QString Companion::addTablet(const QString& name) {
  if (!impl_->listener) return keyFailureText();
  TabletAdded added =
      quillmote::addTablet(impl_->keychain, impl_->paired(false), name.toStdString(), impl_->wallClock());
  if (!added.fault.empty()) return textOf(added.fault);
  if (added.outcome != TabletsOutcome::done) return changeFailureText(added.outcome);
  std::vector<PairedTablet> tablets = impl_->paired(true);
  impl_->selected = added.tablet.id;
  tablets.push_back(std::move(added.tablet));
  useTablets(tablets);
  return {};
}

QString Companion::removeTablet(const QString& id) {
  if (!impl_->listener) return keyFailureText();
  const std::string gone = id.toStdString();
  const TabletsOutcome outcome = quillmote::removeTablet(impl_->keychain, gone);
  if (outcome != TabletsOutcome::done) return changeFailureText(outcome);
  std::vector<PairedTablet> tablets = impl_->paired(true);
  std::erase_if(tablets, [&gone](PairedTablet& tablet) {
    if (tablet.id != gone) return false;
    if (tablet.key) wipe(*tablet.key);
    return true;
  });
  useTablets(tablets);
  return {};
}

QString Companion::replaceKey() {
  Impl& impl = *impl_;
  if (!impl.listener || impl.selected.empty()) return keyFailureText();
  TabletKeyMade made = replaceTabletKey(impl.keychain, impl.selected);
  switch (made.outcome) {
    case TabletsOutcome::done:
      break;
    case TabletsOutcome::locked:
      return lockedText;
    case TabletsOutcome::failed:
      return keyFailureText();
  }
  std::vector<PairedTablet> tablets = impl.paired(true);
  for (auto& tablet : tablets) {
    if (tablet.id != impl.selected) continue;
    if (tablet.key) wipe(*tablet.key);
    tablet.key = made.key;
  }
  wipe(made.key);
  useTablets(tablets);
  return {};
}

// A command a tablet sent: kept for the next start (written at most once a minute per tablet).
void Companion::commandSeen(const QString& tablet, const QString& address, const QString& action) {
  impl_->kept->note(tablet.toStdString(), {impl_->wallClock(), address.toStdString(), action.toStdString()});
  keepContacts();
}

// Writes what is due and arms the timer for what waits.
void Companion::keepContacts() {
  const auto next = impl_->kept->nextWrite();
  if (!next) return;
  const auto wait = *next - impl_->wallClock();
  if (wait <= std::chrono::seconds(0)) {
    (void)impl_->kept->flush();
    return;
  }
  if (!impl_->keeping->isActive()) {
    impl_->keeping->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
}

Companion::~Companion() {
  if (impl_->unlocking) impl_->keychain.cancelUnlock();
  if (impl_->listener) detach(*impl_->listener);
  drain();
  (void)impl_->kept->flush();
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

  TabletsLoad loaded = loadTablets(impl.keychain, true, impl.wallClock());
  switch (loaded.outcome) {
    case TabletsOutcome::done:
      open(loaded.tablets);
      return;
    case TabletsOutcome::locked:
      askToUnlock();
      return;
    case TabletsOutcome::failed:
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
  TabletsLoad loaded = loadTablets(impl.keychain, true, impl.wallClock());
  if (loaded.outcome != TabletsOutcome::done) {
    fail(keyFailureText());
    return;
  }
  open(loaded.tablets);
}

void Companion::open(std::vector<PairedTablet>& tablets) {
  Impl& impl = *impl_;
  // Items that hold no usable key and nothing else: someone else's values under our name, as an item of
  // another length always was; left for the user to look at.
  if (!tablets.empty() &&
      std::none_of(tablets.begin(), tablets.end(), [](const PairedTablet& t) { return t.key.has_value(); })) {
    fail(keyFailureText());
    return;
  }
  std::shared_ptr<TcpListener> listener;
  QString failure;
  try {
    listener = impl.makeListener(impl.runtime.executor(), impl.port);
  } catch (const std::system_error& error) {
    failure = QString::fromStdString(error.code().message());
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!listener) {
    for (auto& tablet : tablets) {
      if (tablet.key) wipe(*tablet.key);
    }
    fail(failure);
    return;
  }
  impl.listener = listener;
  impl.inFlight = net::RequestsInFlight::create();
  impl.tablets.clear();
  useTablets(tablets, false);
  setPhase(Phase::starting);
  impl.contacts->restore([&] {
    // The latest kept contact of a tablet listed now, as the line showed it before the restart.
    std::optional<TabletContact> latest;
    const auto wallNow = impl.wallClock();
    for (const auto& [id, contact] : impl.kept->read()) {
      const Impl::Held* held = impl.tablet(id);
      if (held == nullptr) continue;
      const auto at = steadyTimeOf(contact.at, wallNow, impl.contacts->now());
      if (latest && latest->at >= at) continue;
      latest = TabletContact{.kind = TabletContact::Kind::command,
                             .address = textOf(contact.address),
                             .action = textOf(contact.action),
                             .at = at,
                             .tablet = textOf(held->name)};
    }
    return latest;
  }());

  listener->setStateHandler([self = QPointer<Companion>(this), from = std::weak_ptr<TcpListener>(listener)](
                                TcpListener::State state, std::error_code error) {
    onGuiThread(self, [from, ready = state == TcpListener::State::ready, error](Companion& companion) {
      if (auto listener = from.lock()) companion.listenerReported(listener, ready, error);
    });
  });
  installKeySet();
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
  (void)impl_->kept->flush();
  impl_->keeping->stop();
  const bool listed = !impl_->tablets.empty();
  impl_->tablets.clear();  // their keys go with the last exchange that holds them
  impl_->selected.clear();
  setRunning(false);
  setKey({});
  if (listed) emit tabletsChanged();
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
