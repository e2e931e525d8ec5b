// See contact_relay.hpp. Taken events are copied out; the slots stay and are refilled in place, so the
// network threads reuse the action and tablet strings' buffers once the list has been filled once.
#include "companion/contact_relay.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace quillmote {

ContactRelay::ContactRelay(std::function<void()> wake) : wake_(std::move(wake)) {
  pending_.reserve(bound);
}

std::shared_ptr<const ContactObserver> ContactRelay::observer() {
  return std::make_shared<const ContactObserver>(
      [self = shared_from_this()](const asio::ip::address& peer, ContactOutcome outcome,
                                  std::string_view action,
                                  std::string_view tablet) { self->keep(peer, outcome, action, tablet); });
}

void ContactRelay::keep(const asio::ip::address& peer, ContactOutcome outcome, std::string_view action,
                        std::string_view tablet) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    wake = count_ == 0 || (outcome == ContactOutcome::wrongKey && !wrongKey_);
    wrongKey_ = wrongKey_ || outcome == ContactOutcome::wrongKey;
    if (count_ == bound) --count_;  // full: the newest takes the last slot
    if (count_ == pending_.size()) pending_.emplace_back();
    Event& slot = pending_[count_++];
    slot.peer = peer;
    slot.outcome = outcome;
    slot.action.assign(action);
    slot.tablet.assign(tablet);
  }
  if (wake) wake_();
}

std::vector<ContactRelay::Event> ContactRelay::take() {
  const std::lock_guard lock(mutex_);
  std::vector<Event> taken(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count_));
  count_ = 0;
  wrongKey_ = false;
  return taken;
}

bool ContactRelay::wrongKeyWaiting() {
  const std::lock_guard lock(mutex_);
  return wrongKey_;
}

namespace {

constexpr std::chrono::milliseconds contactBatch{100};

}  // namespace

ContactDesk::ContactDesk(Clock clock, std::function<bool()> watched, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), watched_(std::move(watched)) {
  // Called on a network thread: posts through the application object, which outlives every desk, and
  // touches the desk only there, through the guarded pointer (it may be gone by then).
  relay_ = std::make_shared<ContactRelay>([self = QPointer<ContactDesk>(this)] {
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self] {
          if (self) self->waiting();
        },
        Qt::QueuedConnection);
  });
  observer_ = relay_->observer();
  aging_ = new QTimer(this);
  aging_->setObjectName(QStringLiteral("contactAging"));
  aging_->setSingleShot(true);
  aging_->setTimerType(Qt::PreciseTimer);  // a coarse one may fire early, before the text changes
  connect(aging_, &QTimer::timeout, this, &ContactDesk::age);
  batching_ = new QTimer(this);
  batching_->setSingleShot(true);
  connect(batching_, &QTimer::timeout, this, &ContactDesk::arrived);
  line_ = contactLine(std::nullopt, clock_());
}

// The relay's wake: the first contact after a quiet spell, and a wrong key, are taken at once, later ones
// with the next batch. Real time, not the injected clock: this paces the work, it does not age anything.
void ContactDesk::waiting() {
  const auto since = std::chrono::steady_clock::now() - lastTaken_;
  if (since >= contactBatch || relay_->wrongKeyWaiting()) {
    arrived();
  } else if (!batching_->isActive()) {
    batching_->start(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(contactBatch - since).count()));
  }
}

void ContactDesk::arrived() {
  lastTaken_ = std::chrono::steady_clock::now();
  const auto events = relay_->take();
  if (events.empty()) return;
  for (const auto& event : events) {
    const QString address = QString::fromStdString(event.peer.to_string());
    const bool wrongKey = event.outcome == ContactOutcome::wrongKey;
    emit contacted(address, wrongKey);
    if (!wrongKey) {
      emit commandFrom(QString::fromStdString(event.tablet), address, QString::fromStdString(event.action));
    }
  }
  const auto& last = events.back();
  const bool wrongKey = last.outcome == ContactOutcome::wrongKey;
  contact_ = TabletContact{.kind = wrongKey ? TabletContact::Kind::wrongKey : TabletContact::Kind::command,
                           .address = QString::fromStdString(last.peer.to_string()),
                           .action = QString::fromStdString(last.action),
                           .at = clock_(),
                           .tablet = !wrongKey && nameOf_ ? nameOf_(last.tablet) : QString()};
  age();
}

void ContactDesk::restore(const std::optional<TabletContact>& contact) {
  if (contact_ || !contact) return;
  contact_ = contact;
  age();
}

// The line anew, and the timer for its next change while anyone listens for it (the window; serve does not).
void ContactDesk::age() {
  const auto now = clock_();
  const QString line = contactLine(contact_, now);
  if (line != line_) {
    line_ = line;
    emit lineChanged();
  }
  if (contact_ && watched_()) aging_->start(static_cast<int>(untilLineChanges(*contact_, now).count()));
}

void ContactDesk::watchBegan() {
  if (contact_ && !aging_->isActive())
    QMetaObject::invokeMethod(this, &ContactDesk::age, Qt::QueuedConnection);
}

}  // namespace quillmote
