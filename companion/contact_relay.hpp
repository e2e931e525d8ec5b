#pragma once
// Carries what the network threads saw of tablets to the GUI thread. observer() is called on any network
// thread: it keeps the event in a small bounded list and, only when that list was empty or when it is the
// first wrong-key event since the last take, calls wake, which must post to the GUI thread and return. take()
// is called there and empties the list. So a burst of connections costs one lock and one copy each and a
// single wake, and the list never grows past its bound (the latest event is always kept). Thread-safe; the
// relay must outlive every observer call (the observer holds it shared).
// ContactDesk is the GUI thread's end: it takes the events in batches and keeps the contact line aged.

#include <QObject>
#include <QString>
#include <asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "companion/tablet_contact.hpp"
#include "net/serve.hpp"

class QTimer;

namespace quillmote {

class ContactRelay : public std::enable_shared_from_this<ContactRelay> {
 public:
  struct Event {
    asio::ip::address peer;
    ContactOutcome outcome = ContactOutcome::opened;
    std::string action;  // for opened; kept in place, so a short one costs no allocation
    std::string tablet;  // for opened, the id of the tablet whose key opened it; kept in place as action
  };
  static constexpr std::size_t bound = 16;

  explicit ContactRelay(std::function<void()> wake);

  // What net::serve is given; holds this relay.
  [[nodiscard]] std::shared_ptr<const ContactObserver> observer();
  // The events since the last take, oldest first.
  [[nodiscard]] std::vector<Event> take();
  // Whether a wrong-key event waits to be taken: such a tablet is told of without waiting for a batch.
  [[nodiscard]] bool wrongKeyWaiting();

 private:
  void keep(const asio::ip::address& peer, ContactOutcome outcome, std::string_view action,
            std::string_view tablet);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Event> pending_;
  std::size_t count_ = 0;  // events in pending_; the rest are kept for their string buffers
  bool wrongKey_ = false;  // one of them is a wrong-key event
};

// Takes what the network threads saw on the GUI thread (its own): the first contact after a quiet spell,
// and a wrong key, at once, later ones at most every 0.1 s (measured: a post per exchange cost a third more
// server CPU at concurrency 1). Tells each contact, and keeps the "Last tablet contact" line, aged by a
// timer while watched() says that someone listens for its changes; nothing is timed before the first
// contact. GUI thread only.
class ContactDesk : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // clock: what the line ages by. watched: whether anyone listens for lineChanged's echo.
  ContactDesk(Clock clock, std::function<bool()> watched, QObject* parent = nullptr);

  // What every exchange is given; told on the network threads, it posts to this thread.
  [[nodiscard]] const std::shared_ptr<const ContactObserver>& observer() const { return observer_; }
  [[nodiscard]] const QString& line() const { return line_; }
  // Someone began to listen: the line is aged from the next turn of the event loop on, if there is a contact.
  void watchBegan();
  // Where the line finds a tablet's name by its id (empty for one no longer paired).
  void setNames(std::function<QString(const std::string& tablet)> nameOf) { nameOf_ = std::move(nameOf); }
  // A contact kept from before (the last one of an earlier run) becomes the line, while none came yet.
  void restore(const std::optional<TabletContact>& contact);
  // The clock the line ages by.
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_(); }

 signals:
  // Each request a tablet sent: its address, and whether it did not open with the key.
  void contacted(const QString& address, bool wrongKey);
  // Each request that opened with a tablet's key: the tablet's id, its address and the action.
  void commandFrom(const QString& tablet, const QString& address, const QString& action);
  void lineChanged();

 private:
  void waiting();
  void arrived();
  void age();

  Clock clock_;
  std::function<bool()> watched_;
  std::function<QString(const std::string&)> nameOf_;
  std::shared_ptr<ContactRelay> relay_;
  std::shared_ptr<const ContactObserver> observer_;
  QTimer* aging_ = nullptr;     // a child: re-armed for the next change of the line
  QTimer* batching_ = nullptr;  // a child: the next batch while contacts wait
  std::chrono::steady_clock::time_point lastTaken_{};
  std::optional<TabletContact> contact_;
  QString line_;
};

}  // namespace quillmote
