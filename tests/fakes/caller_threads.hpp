#pragma once
// The threads a fake was called on, so that tests can check where the backend calls the platform.
// Thread-safe.

#include <mutex>
#include <set>
#include <thread>

namespace quillmote {

class CallerThreads {
 public:
  void note() {
    const std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  [[nodiscard]] std::set<std::thread::id> seen() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

}  // namespace quillmote
