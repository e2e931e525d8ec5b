#pragma once
// Makes the backend an actor without a thread of its own: whoever holds the lock runs the backend's work, and
// gives the lock up at each suspension point. An uncontended request therefore never changes threads. A
// contended one waits in line, in the order the waits began, and the request that gives the lock up runs the
// next waiter itself, up to that one's next suspension point, which passes it on the same way: the lock goes
// down the line without waiting for another thread to wake; only after a long line does it hand the lock to
// the next waiter's own executor.
// A waiter resumed that way runs on the thread that gave the lock up until it leaves the actor: it must
// return to its own executor before it touches anything of its own (its socket). The lock is never held
// across a suspension, so its holder is always running somewhere: a request that finds it taken first waits
// a few microseconds for it (most requests hold it for less) before it takes its place in line, which would
// cost it a trip to another thread and back. Safe from any thread.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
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

  // How many waiters one thread runs inside unlock(), one within the other, before it hands the lock to the
  // next waiter's own executor: bounds the stack and how long the request that gave the lock up is kept from
  // its own work.
  static constexpr int handOverBudget = 8;
  // How long a request waits for a taken lock on its own thread before it queues up.
  static constexpr std::chrono::nanoseconds spinLimit = std::chrono::microseconds(3);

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
  // Takes the lock if it is free.
  bool tryTake();
  // Waits up to spinLimit for the lock on this thread; false once the time is up or others are in line.
  bool spinFor();

  std::mutex mutex_;
  // Written under mutex_; read without it only to decide whether to try again.
  std::atomic<bool> held_{false};
  std::atomic<std::size_t> queued_{0};  // waiters_.size()
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace quillmote
