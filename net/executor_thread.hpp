#pragma once
// One thread of its own running one io_context: the desktop thread, each network shard, the script thread.
// Its handlers run one after the other, so the executor is serial; a handler that throws is dropped and the
// thread goes on (the work queued behind it would hang otherwise). executor() and id() are safe from any
// thread; stop, join and destroy from any thread but this one. The context makes its reactor (and its
// descriptors) before the thread starts, so that no later operation fails for want of a descriptor the
// thread itself needs, and descriptor counts stay steady.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

namespace quillmote {

class ExecutorThread {
 public:
  ExecutorThread();
  // Stops and joins, as below, unless that was done.
  ~ExecutorThread();
  ExecutorThread(const ExecutorThread&) = delete;
  ExecutorThread& operator=(const ExecutorThread&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }
  [[nodiscard]] asio::io_context& context() { return context_; }
  [[nodiscard]] std::thread::id id() const { return id_; }

  // The work that has not run is dropped; returns at once.
  void stop();
  // Waits for the thread to end, once stop() was called.
  void join();

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace quillmote
