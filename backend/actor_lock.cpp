// The backend's actor lock.
#include "backend/actor_lock.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

namespace quillmote {

namespace {

// How many waiters this thread is running inside unlock() calls, one within the other.
thread_local int handOverDepth = 0;

// Tells the processor this is a wait loop.
void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool ActorLock::tryTake() {
  const std::lock_guard guard(mutex_);
  if (held_.load(std::memory_order_relaxed)) return false;
  held_.store(true, std::memory_order_relaxed);
  return true;
}

bool ActorLock::spinFor() {
  const auto until = std::chrono::steady_clock::now() + spinLimit;
  for (unsigned round = 1;; ++round) {
    if (queued_.load(std::memory_order_relaxed) != 0) return false;  // behind those already in line
    if (!held_.load(std::memory_order_relaxed) && tryTake()) return true;
    relax();
    if (round % 8 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

asio::awaitable<ActorLock::Guard> ActorLock::lock() {
  if (tryTake() || spinFor()) co_return Guard(*this, false);
  bool away = false;  // set by the one who lets the lock go when it runs this coroutine on its own thread
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, &away](auto handler) {
        using Handler = decltype(handler);
        struct Parked final : Waiter {
          Parked(Handler h, bool& a) : handler(std::move(h)), away(a) {}
          void resumeHere() override {
            away = true;
            std::move(handler)();
          }
          void resumeAtHome() override {
            const auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
          }
          Handler handler;
          bool& away;
        };
        auto parked = std::make_unique<Parked>(std::move(handler), away);
        std::unique_lock guard(mutex_);
        if (!held_.load(std::memory_order_relaxed)) {  // given up between the first look and now
          held_.store(true, std::memory_order_relaxed);
          guard.unlock();
          parked->resumeAtHome();
          return;
        }
        waiters_.push_back(std::move(parked));
        queued_.store(waiters_.size(), std::memory_order_relaxed);
      },
      asio::use_awaitable);
  co_return Guard(*this, away);
}

std::unique_ptr<ActorLock::Waiter> ActorLock::next() {
  const std::lock_guard guard(mutex_);
  if (waiters_.empty()) {
    held_.store(false, std::memory_order_relaxed);
    return nullptr;
  }
  auto waiter = std::move(waiters_.front());
  waiters_.pop_front();
  queued_.store(waiters_.size(), std::memory_order_relaxed);
  return waiter;  // held_ stays true: the lock passes straight to the waiter
}

void ActorLock::unlock() {
  std::unique_ptr<Waiter> waiter = next();
  if (!waiter) {
    return;  // free
  }
  // The next waiter runs here, up to its next suspension, and passes the lock on in its own unlock() the same
  // way: the line's work runs back to back, and each waiter's way home comes after.
  if (handOverDepth >= handOverBudget) {
    waiter->resumeAtHome();
    return;
  }
  ++handOverDepth;
  waiter->resumeHere();
  --handOverDepth;
}

}  // namespace quillmote
