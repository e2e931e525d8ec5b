// The backend's actor lock.
#include "backend/actor_lock.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace quillmote {

namespace {

// The lock whose waiters this thread is running inside unlock(), and whether the waiter being run has given
// the lock back (the loop then passes it on).
thread_local const ActorLock* runningWaitersOf = nullptr;
thread_local bool givenBack = false;

}  // namespace

asio::awaitable<void> ActorLock::lock() {
  {
    const std::lock_guard guard(mutex_);
    if (!held_) {
      held_ = true;
      co_return;
    }
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        using Handler = decltype(handler);
        struct Parked final : Waiter {
          explicit Parked(Handler h) : handler(std::move(h)) {}
          void resumeHere() override { std::move(handler)(); }
          void resumeAtHome() override {
            const auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
          }
          Handler handler;
        };
        auto parked = std::make_unique<Parked>(std::move(handler));
        std::unique_lock guard(mutex_);
        if (!held_) {  // given up between the first look and now
          held_ = true;
          guard.unlock();
          parked->resumeAtHome();
          return;
        }
        waiters_.push_back(std::move(parked));
      },
      asio::use_awaitable);
}

std::unique_ptr<ActorLock::Waiter> ActorLock::next() {
  const std::lock_guard guard(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return nullptr;
  }
  auto waiter = std::move(waiters_.front());
  waiters_.pop_front();
  return waiter;  // held_ stays true: the lock passes straight to the waiter
}

void ActorLock::unlock() {
  if (runningWaitersOf == this) {
    givenBack = true;  // a waiter run by the loop below: the loop passes the lock on
    return;
  }
  std::unique_ptr<Waiter> waiter = next();
  if (!waiter) {
    return;
  }
  const ActorLock* const outerLock = std::exchange(runningWaitersOf, this);
  const bool outerGivenBack = givenBack;
  for (int budget = handOverBudget; waiter; --budget) {
    if (budget == 0) {
      waiter->resumeAtHome();
      break;
    }
    givenBack = false;
    waiter->resumeHere();
    waiter.reset();
    if (!givenBack) {
      break;  // it suspended still holding the lock, and gives it up itself later
    }
    waiter = next();
  }
  runningWaitersOf = outerLock;
  givenBack = outerGivenBack;
}

}  // namespace quillmote
