#pragma once
// Makes the backend an actor without a thread of its own: whoever holds the lock runs the backend's work, and
// gives the lock up at each suspension point. An uncontended request therefore never changes threads. A
// contended one waits in line, in the order the waits began, and the request that gives the lock up runs the
// next waiter itself, up to that one's next suspension point, which passes it on the same way: the lock goes
// down the line without waiting for another thread to wake; only after a long line does it hand the lock to
// the next waiter's own executor.
// A waiter resumed that way runs on the thread that gave the lock up until it leaves the actor: its guard
// says so, and it must return to its own executor before it touches anything of its own (its socket). The
// lock is never held across a suspension, so its holder is always running somewhere: a request that finds it
// taken first waits a few microseconds for it (most requests hold it for less) before it takes its place in
// line, which would cost it a trip to another thread and back. Safe from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillmote {

class ActorLock {
 public:
  class Guard;

  // Returns once the calling coroutine holds the lock; the guard gives it up when it goes.
  asio::awaitable<Guard> lock();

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

  // Gives the lock up, straight to the longest waiter when there is one.
  void unlock();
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

// Holding the lock: made by lock(), gives the lock up when it goes.
class ActorLock::Guard {
 public:
  Guard(Guard&& other) noexcept : actor_(std::exchange(other.actor_, nullptr)), away_(other.away_) {}
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (actor_ != nullptr) actor_->unlock();
  }

  // Hands work to executor while still holding the lock, gives the lock up while it runs, and takes it back
  // once it is done; work handed over this way starts in the order its holders handed it over. Rethrows what
  // work threw, with the lock held again.
  template <typename T>
  asio::awaitable<T> unlockedWhile(const asio::any_io_executor& executor, asio::awaitable<T> work);

  // Whether the holder last took the lock inside another request's unlock, on that request's thread: it must
  // go back to its own executor before it touches anything of its own.
  [[nodiscard]] bool awayFromHome() const { return away_; }

 private:
  friend class ActorLock;
  Guard(ActorLock& actor, bool away) : actor_(&actor), away_(away) {}

  ActorLock* actor_;
  bool away_;
};

template <typename T>
asio::awaitable<T> ActorLock::Guard::unlockedWhile(const asio::any_io_executor& executor,
                                                   asio::awaitable<T> work) {
  ActorLock& actor = *actor_;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto resume) {
        // Completes on this coroutine's own executor, wherever work ran.
        const auto home = asio::get_associated_executor(resume);
        asio::co_spawn(
            executor, std::move(work),
            asio::bind_executor(home, [&failure, &result, resume = std::move(resume)](
                                          const std::exception_ptr& error, auto&&... value) mutable {
              failure = error;
              if constexpr (!std::is_void_v<T>) {
                if (!error) result.emplace(std::forward<decltype(value)>(value)...);
              } else {
                (void)result;
              }
              std::move(resume)();
            }));
        actor.unlock();
      },
      asio::use_awaitable);
  Guard again = co_await actor.lock();
  away_ = again.away_;
  again.actor_ = nullptr;  // this guard holds it
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace quillmote
