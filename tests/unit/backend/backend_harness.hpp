#pragma once
// A ResolveBackend over fresh fakes and an io_context run by two threads, for the backend's unit tests.
// Each test makes its own harness; nothing is shared between tests.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "backend/resolve_backend.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_resolve_apps.hpp"

namespace quillmote::testing {

inline std::filesystem::path fixtureScript(const char* name) {
  return std::filesystem::path(QUILLMOTE_TEST_SCRIPTS) / name;
}

struct Fakes {
  FakeResolveApps apps;
  FakeKeyPoster keys;
  FakeAccessibilityTree tree;
  FakeAccessibilityTrust trust{true};
  ScriptLocation script{.script = fixtureScript("echo_args.py")};
  std::chrono::nanoseconds pause = std::chrono::milliseconds(5);
  std::chrono::nanoseconds idle = scriptIdleTime;
  std::filesystem::path keysFile{};  // the backend's keys.conf; none: Resolve's default keys
};

class Harness {
 public:
  explicit Harness(Fakes& fakes)
      : backend_({fakes.apps, fakes.keys, fakes.tree, fakes.trust}, fakes.script, fakes.pause, fakes.idle,
                 fakes.keysFile) {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  ~Harness() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::future<DeckReply> start(DeckRequest request) {
    return asio::co_spawn(io_, backend_.handle(std::move(request)), asio::use_future);
  }

  // The reply, or a test failure when none comes within a generous wait.
  DeckReply call(DeckRequest request) { return await(start(std::move(request))); }

  static DeckReply await(std::future<DeckReply> reply) {
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within 30 s";
      return DeckReply{.ok = false, .message = "<no reply>"};
    }
    return reply.get();
  }

  ResolveBackend& backend() { return backend_; }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  ResolveBackend backend_;
  std::thread threads_[2];
};

}  // namespace quillmote::testing
