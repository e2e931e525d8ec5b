#pragma once
// The shared executor: one asio::io_context run by a pool of threads. Every connection task runs on it.
// Construct and destroy from one thread; executor() is safe from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

namespace quillmote {

class Runtime {
 public:
  // threads == 0 picks one per hardware thread.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();  // stops the context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }
  [[nodiscard]] asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace quillmote
