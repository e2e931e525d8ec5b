#pragma once
// Makes the backend an actor without a thread of its own: whoever holds the lock runs the backend's work, on
// its own executor, and gives the lock up at each suspension point. An uncontended request therefore never
// changes threads; a contended one waits and is resumed on its own executor when the lock is handed to it,
// in the order the waits began. Safe from any thread.

#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

namespace quillmote {

class ActorLock {
 public:
  // Returns once the calling coroutine holds the lock.
  asio::awaitable<void> lock();
  // Gives the lock up, straight to the longest waiter when there is one.
  void unlock();

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace quillmote
