// One thread, so requests keep their order and the kept script needs no lock. The idle rule is a timer on
// that thread that waits for its deadline, re-armed after each request: an idle companion wakes for nothing
// but that deadline, and not at all once the script has ended.
#include "backend/script_queue.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <system_error>

#include "net/executor_thread.hpp"

namespace quillmote {

struct ScriptQueue::Thread {
  ExecutorThread thread;
  asio::steady_timer idle{thread.context()};
};

ScriptQueue::ScriptQueue(ScriptLocation location, std::chrono::nanoseconds idleLimit)
    : bridge_(std::move(location)), idleLimit_(idleLimit) {}

ScriptQueue::~ScriptQueue() {
  stopThread();
  bridge_.end();
}

void ScriptQueue::stopThread() {
  bridge_.abandon();  // a script that hangs is not waited out
  const std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) {
    // Nothing may run on the thread while the timer and the script go.
    thread_->thread.stop();
    thread_->thread.join();
    thread_.reset();
  }
}

asio::any_io_executor ScriptQueue::executor() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_) thread_ = std::make_unique<Thread>();
  return thread_->thread.executor();
}

ScriptAnswer ScriptQueue::run(std::string_view action, std::optional<std::int64_t> value,
                              const RequestDeadline& deadline) {
  ScriptAnswer answer = bridge_.run(action, value, deadline);
  const std::uint64_t request = ++requests_;
  thread_->idle.expires_after(idleLimit_);
  thread_->idle.async_wait([this, request](const std::error_code& error) {
    if (!error && request == requests_) bridge_.end();
  });
  return answer;
}

void ScriptQueue::endProcess() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_) return;
  asio::post(thread_->thread.executor(), [this] {
    ++requests_;
    thread_->idle.cancel();
    bridge_.end();
  });
}

}  // namespace quillmote
