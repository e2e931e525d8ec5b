#pragma once
// The backend's script thread: scripted requests run there one at a time, in the order they were handed
// over, through one kept script process, which is ended after a spell with no scripted request, when told,
// and when the queue goes. executor() and endProcess() are safe from any thread; run() only on the thread.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "backend/script_bridge.hpp"

namespace quillmote {

class ScriptQueue {
 public:
  // idleLimit: how long the script is kept with no scripted request.
  ScriptQueue(ScriptLocation location, std::chrono::nanoseconds idleLimit);
  // Stops a request under way from waiting for its script (within about 50 ms), drops those not begun, and
  // ends the script.
  ~ScriptQueue();
  ScriptQueue(const ScriptQueue&) = delete;
  ScriptQueue& operator=(const ScriptQueue&) = delete;

  // Where scripted work runs; the thread starts on the first call.
  [[nodiscard]] asio::any_io_executor executor();

  // One scripted request's answer; on executor()'s thread only.
  [[nodiscard]] ScriptAnswer run(std::string_view action, std::optional<std::int64_t> value,
                                 const RequestDeadline& deadline = RequestDeadline());

  // Ends the kept script once the requests handed over before are answered; returns at once. The next
  // scripted request starts a new one.
  void endProcess();

  // Stops a request under way from waiting for its script, drops those not begun and ends the thread (the
  // destructor does this too): once it returns, nothing of this queue runs, or hands an answer back, any
  // more. Not on the thread itself.
  void stopThread();

 private:
  struct Thread;

  ScriptBridge bridge_;  // on the thread only (and in the destructor, once the thread is gone)
  std::chrono::nanoseconds idleLimit_;
  std::uint64_t requests_ = 0;  // on the thread only: tells an idle wake-up from before a later request
  std::mutex mutex_;            // guards starting the thread
  std::unique_ptr<Thread> thread_;
};

}  // namespace quillmote
