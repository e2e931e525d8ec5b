#pragma once
// A request's deadline as the work on it sees it: at first its connection's, which the companion's stop
// brings forward when it closes the connections still under way at the end of its drain. Read from any
// thread (the desktop thread, the script thread); nothing is carried out once it has passed.

#include <atomic>

#include "platform/deadline.hpp"

namespace quillmote {

class RequestDeadline {
 public:
  explicit RequestDeadline(Deadline at = noDeadline) : at_(at) {}
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  [[nodiscard]] Deadline at() const { return at_.load(); }
  [[nodiscard]] bool hasPassed() const { return quillmote::hasPassed(at()); }

  // Never later: an earlier deadline stays.
  void bringForward(Deadline to) {
    Deadline was = at_.load();
    while (to < was && !at_.compare_exchange_weak(was, to)) {
    }
  }

 private:
  std::atomic<Deadline> at_;
};

}  // namespace quillmote
