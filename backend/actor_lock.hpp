#pragma once
// Makes the backend an actor without a thread of its own: whoever holds the lock runs the backend's work, and
// gives the lock up at each suspension point. An uncontended request therefore never changes threads. A
// contended one waits in line, in the order the waits began, and the request that gives the lock up runs the
// waiting ones itself, each up to its own next suspension point, so the lock passes on without waiting for
// another thread to wake; only after a long line does it hand the lock to the next waiter's own executor.
// A waiter resumed that way runs on the thread that gave the lock up until it leaves the actor: it must
// return to its own executor before it touches anything of its own (its socket). Safe from any thread.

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

  // How many waiters one unlock() runs on its own thread before it hands the lock to the next waiter's own
  // executor: bounds how long the request that gave the lock up is kept from its own work.
  static constexpr int handOverBudget = 8;

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    // Runs the waiting coroutine on the calling thread, until it next suspends.
    virtual void resumeHere() = 0;
    // Queues the waiting coroutine on its own executor.
    virtual void resumeAtHome() = 0;
  };

  // The longest waiter, which then holds the lock; none, and the lock is free, when nobody waits.
  std::unique_ptr<Waiter> next();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace quillmote
