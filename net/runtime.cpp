// The shared io_context and the connection shards, one thread each.
#include "net/runtime.hpp"

#include <algorithm>
#include <thread>

namespace quillmote {

Runtime::Runtime(unsigned threads) {
  const unsigned count = threads == 0 ? std::clamp(std::thread::hardware_concurrency() / 2, 1U, 8U) : threads;
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.push_back(std::make_unique<ExecutorThread>());
}

// Every context stops, and every thread ends, before any context goes: a shard's last handler may still post
// to another.
Runtime::~Runtime() {
  for (auto& thread : threads_) thread->stop();
  for (auto& thread : threads_) thread->join();
  // The shared context goes last: what the shards' dropped work still holds (a listener, say) may hold
  // strands of it.
  while (!threads_.empty()) threads_.pop_back();
}

std::vector<asio::any_io_executor> Runtime::shardExecutors() {
  std::vector<asio::any_io_executor> all;
  all.reserve(threads_.size());
  for (auto& thread : threads_) all.push_back(thread->executor());
  return all;
}

}  // namespace quillmote
