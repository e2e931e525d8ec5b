// See contact_relay.hpp. Taken events are copied out; the slots stay and are refilled in place, so the
// network threads reuse the action strings' buffers once the list has been filled once.
#include "companion/contact_relay.hpp"

#include <utility>

namespace quillmote {

ContactRelay::ContactRelay(std::function<void()> wake) : wake_(std::move(wake)) {
  pending_.reserve(bound);
}

std::shared_ptr<const ContactObserver> ContactRelay::observer() {
  return std::make_shared<const ContactObserver>(
      [self = shared_from_this()](const asio::ip::address& peer, ContactOutcome outcome,
                                  std::string_view action) { self->keep(peer, outcome, action); });
}

void ContactRelay::keep(const asio::ip::address& peer, ContactOutcome outcome, std::string_view action) {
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

}  // namespace quillmote
