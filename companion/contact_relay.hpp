#pragma once
// Carries what the network threads saw of tablets to the GUI thread. observer() is called on any network
// thread: it keeps the event in a small bounded list and, only when that list was empty or when it is the
// first wrong-key event since the last take, calls wake, which must post to the GUI thread and return. take()
// is called there and empties the list. So a burst of connections costs one lock and one copy each and a
// single wake, and the list never grows past its bound (the latest event is always kept). Thread-safe; the
// relay must outlive every observer call (the observer holds it shared).

#include <asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/serve.hpp"

namespace quillmote {

class ContactRelay : public std::enable_shared_from_this<ContactRelay> {
 public:
  struct Event {
    asio::ip::address peer;
    ContactOutcome outcome = ContactOutcome::opened;
    std::string action;  // for opened; kept in place, so a short one costs no allocation
  };
  static constexpr std::size_t bound = 16;

  explicit ContactRelay(std::function<void()> wake);

  // What Wire::serve is given; holds this relay.
  [[nodiscard]] std::shared_ptr<const ContactObserver> observer();
  // The events since the last take, oldest first.
  [[nodiscard]] std::vector<Event> take();
  // Whether a wrong-key event waits to be taken: such a tablet is told of without waiting for a batch.
  [[nodiscard]] bool wrongKeyWaiting();

 private:
  void keep(const asio::ip::address& peer, ContactOutcome outcome, std::string_view action);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Event> pending_;
  std::size_t count_ = 0;  // events in pending_; the rest are kept for their string buffers
  bool wrongKey_ = false;  // one of them is a wrong-key event
};

}  // namespace quillmote
