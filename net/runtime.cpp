// The shared io_context and the connection shards, one thread each.
#include "net/runtime.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>

namespace quillmote {

namespace {

void runToTheEnd(asio::io_context& context) {
  // A handler that throws must not take its thread with it: the connections of that shard would stall.
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // dropped: the loop goes on (above)
    }
  }
}

}  // namespace

Runtime::Runtime(unsigned threads) : context_(1), work_(asio::make_work_guard(context_)) {
  const unsigned count = threads == 0 ? std::clamp(std::thread::hardware_concurrency() / 2, 1U, 8U) : threads;
  for (unsigned i = 1; i < count; ++i) {
    shards_.push_back(std::make_unique<asio::io_context>(1));
    shardWork_.push_back(asio::make_work_guard(*shards_.back()));
  }
  // Each context makes its reactor (and its descriptors) on first use; make them now, so that a connection
  // never fails for want of a descriptor the runtime itself needs, and descriptor counts stay steady.
  { const asio::steady_timer warm(context_); }
  for (auto& shard : shards_) {
    const asio::steady_timer warm(*shard);
  }
  threads_.reserve(count);
  threads_.emplace_back([this] { runToTheEnd(context_); });
  for (auto& shard : shards_) {
    threads_.emplace_back([&context = *shard] { runToTheEnd(context); });
  }
}

Runtime::~Runtime() {
  work_.reset();
  for (auto& guard : shardWork_) {
    guard.reset();
  }
  context_.stop();
  for (auto& shard : shards_) {
    shard->stop();
  }
  for (auto& thread : threads_) {
    thread.join();
  }
}

std::vector<asio::any_io_executor> Runtime::shardExecutors() {
  std::vector<asio::any_io_executor> all{context_.get_executor()};
  for (auto& shard : shards_) {
    all.push_back(shard->get_executor());
  }
  return all;
}

}  // namespace quillmote
