// The backend's actor lock.
#include "backend/actor_lock.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace quillmote {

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
        // Resumes the waiting coroutine on its own executor, never inside unlock()'s caller.
        struct Parked final : Waiter {
          explicit Parked(Handler h) : handler(std::move(h)) {}
          void resume() override {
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
          parked->resume();
          return;
        }
        waiters_.push_back(std::move(parked));
      },
      asio::use_awaitable);
}

void ActorLock::unlock() {
  std::unique_ptr<Waiter> next;
  {
    const std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->resume();  // held_ stays true: the lock passes straight to the waiter
}

}  // namespace quillmote
