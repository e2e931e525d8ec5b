#pragma once
// The backend over fake desktop services but the key poster given (a fake, or the X11 one against a
// stand-in), its requests run on two threads as the companion's connections would. For the benchmarks that
// time requests through the backend.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "backend/resolve_backend.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_resolve_apps.hpp"

namespace quillmote::bench {

template <typename KeyPosterType>
class BenchBackend {
 public:
  explicit BenchBackend(ScriptLocation script, std::chrono::nanoseconds scriptIdleLimit = scriptIdleTime)
      : backend_({apps_, keys_, tree_, trust_}, std::move(script), activationPause, scriptIdleLimit) {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  ~BenchBackend() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  BenchBackend(const BenchBackend&) = delete;
  BenchBackend& operator=(const BenchBackend&) = delete;

  std::future<DeckReply> start(const char* action, std::optional<std::int64_t> value = {}) {
    return asio::co_spawn(io_, handle(DeckRequest{.action = action, .value = value}), asio::use_future);
  }
  DeckReply call(const char* action, std::optional<std::int64_t> value = {}) {
    return start(action, value).get();
  }
  ResolveBackend& backend() { return backend_; }
  FakeResolveApps& apps() { return apps_; }

 private:
  asio::awaitable<DeckReply> handle(DeckRequest request) {
    co_return co_await backend_.handle(std::move(request));
  }

  FakeResolveApps apps_;
  KeyPosterType keys_;
  FakeAccessibilityTree tree_;
  FakeAccessibilityTrust trust_{true};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  ResolveBackend backend_;
  std::thread threads_[2];
};

}  // namespace quillmote::bench
