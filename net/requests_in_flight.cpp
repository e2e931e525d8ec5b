// See requests_in_flight.hpp.
#include "net/requests_in_flight.hpp"

#include <utility>
#include <vector>

namespace quillmote::net {

// Each request is a numbered closer in one map under one mutex: enter() adds it, the Entry's
// destructor takes it out through leave(), and drain() waits for the map to empty.
std::unique_ptr<RequestsInFlight::Entry> RequestsInFlight::enter(std::function<void()> closeConnection) {
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    number = ++next_;
    entries_.emplace(number, std::move(closeConnection));
  }
  return std::make_unique<Entry>(shared_from_this(), number);
}

void RequestsInFlight::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
}

bool RequestsInFlight::drain(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> left;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    // The wait releases the mutex, so leave() can get in; with an empty map it returns at once.
    if (ended_.wait_for(lock, limit, [&] { return entries_.empty(); })) return true;
    // Copied, not erased: each stays counted until its Entry is destroyed.
    for (auto& [number, closeConnection] : entries_) left.push_back(closeConnection);
  }
  for (auto& closeConnection : left) closeConnection();  // outside the lock: an entry may end meanwhile
  return false;
}

std::size_t RequestsInFlight::count() {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void RequestsInFlight::leave(std::uint64_t number) {
  const std::lock_guard lock(mutex_);
  entries_.erase(number);
  // Only the last one out wakes the drain.
  if (entries_.empty()) ended_.notify_all();
}

}  // namespace quillmote::net
