#pragma once
// The shared executor and the connection shards: every context is an asio::io_context run by one thread of
// its own (one context run by many threads spends more on waking threads than on the exchanges), so each
// runs its handlers one after the other. executor() is the first shard, the shared one (controller
// follow-ups); a listener created with shardExecutors() accepts on every shard and keeps each exchange on the
// shard that accepted it.
// Construct and destroy from one thread; the accessors are safe from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <vector>

#include "net/executor_thread.hpp"

namespace quillmote {

class Runtime {
 public:
  // threads == 0 picks half the hardware threads, at most 8: measured on loopback (bench/load), that is
  // where throughput at 64 tablets at once stops growing, while each further shard adds CPU per exchange
  // (every shard sleeps and wakes on its own). The first thread runs the shared context, which is also the
  // first shard; each further thread runs a shard of its own.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();  // stops every context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return threads_.front()->executor(); }
  [[nodiscard]] asio::io_context& context() { return threads_.front()->context(); }

  // Every shard's executor, the shared context's first: one accepting socket each (TcpListener). Each is
  // serial (one thread runs it), as net::serve wants a connection's executor to be.
  [[nodiscard]] std::vector<asio::any_io_executor> shardExecutors();

 private:
  std::vector<std::unique_ptr<ExecutorThread>> threads_;  // the shared context's first
};

}  // namespace quillmote
