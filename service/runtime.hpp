#pragma once
// The shared executor and the connection shards. executor() is one asio::io_context (the shared executor:
// controller follow-ups, the backend's strand); connections are spread over shards, each an io_context run by
// one thread of its own, because one io_context run by many threads spends more on waking threads than on
// the exchanges. Construct and destroy from one thread; executor(), context() and connectionExecutor() are
// safe from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quillmote {

class Runtime {
 public:
  // threads == 0 picks one per hardware thread. The first thread runs the shared context, which is also the
  // first shard; each further thread runs a shard of its own.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();  // stops every context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }
  [[nodiscard]] asio::io_context& context() { return context_; }

  // The executor of the next shard, round robin: where a new connection's exchange should live.
  [[nodiscard]] asio::any_io_executor connectionExecutor();
  // Every shard's executor, the shared context's first: one accepting socket each (TcpListener).
  [[nodiscard]] std::vector<asio::any_io_executor> shardExecutors();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::unique_ptr<asio::io_context>> shards_;  // besides context_
  std::vector<Guard> shardWork_;
  std::atomic<unsigned> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace quillmote
