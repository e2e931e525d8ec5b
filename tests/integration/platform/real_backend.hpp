/*
 * Lets a test on an ordinary thread call the coroutine-based backend as if it were a plain
 * function. A call spawns the handler on the io_context, whose two threads run it, and blocks on a
 * future until the reply arrives. The work guard keeps those threads running between calls, and
 * the destructor releases it and joins them before the members they use are destroyed.
 */
#pragma once
// A ResolveBackend over the real Linux platform classes (only the process table is narrowed to the test's own
// fixtures), run by an io_context on two threads. One per test.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "backend/resolve_backend.hpp"
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "platform/linux/trust/atspi_accessibility_trust.hpp"
#include "session_helpers.hpp"

namespace quillmote::testing {

class RealBackend {
 public:
  explicit RealBackend(const std::vector<pid_t>& processes, ScriptLocation script = {})
      : table_(processes), apps_(table_.root()), backend_({apps_, keys_, tree_, trust_}, std::move(script)) {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  // An unfinished handler still counts as work, so after a call that timed out the join waits for
  // that handler to end.
  ~RealBackend() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  RealBackend(const RealBackend&) = delete;
  RealBackend& operator=(const RealBackend&) = delete;

  // The process table shows this process too, from now on.
  void showProcess(pid_t pid) { table_.add(pid); }

  DeckReply call(const std::string& action, std::optional<std::int64_t> value = {}) {
    DeckRequest request{.action = action, .value = value};
    auto reply = asio::co_spawn(io_, backend_.handle(std::move(request)), asio::use_future);
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within 30 s";
      return DeckReply{.ok = false, .message = "<no reply>"};
    }
    // An exception that leaves the handler is rethrown here, in the test's thread.
    return reply.get();
  }

 private:
  // Members are built in this order: apps_ needs the table's root, guard_ needs io_, and backend_
  // is handed the four platform objects above it.
  OwnProcessTable table_;
  X11ResolveApps apps_;
  X11KeyPoster keys_;
  AtspiAccessibilityTree tree_;
  AtspiAccessibilityTrust trust_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  ResolveBackend backend_;
  std::thread threads_[2];
};

// An unset keyboard prints as absent, distinct from false: a successful reply with message x
// gives: ok "x" keyboard absent.
inline std::string describe(const DeckReply& reply) {
  return std::string(reply.ok ? "ok " : "failed ") + "\"" + reply.message + "\" keyboard " +
         (reply.keyboard ? (*reply.keyboard ? "true" : "false") : "absent");
}

}  // namespace quillmote::testing
