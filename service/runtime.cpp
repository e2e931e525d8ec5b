// The shared io_context and its pool of threads.
#include "service/runtime.hpp"

#include <algorithm>

namespace quillmote {

Runtime::Runtime(unsigned threads)
    : context_(static_cast<int>(threads == 0 ? std::max(1U, std::thread::hardware_concurrency()) : threads)),
      work_(asio::make_work_guard(context_)) {
  const unsigned count = threads == 0 ? std::max(1U, std::thread::hardware_concurrency()) : threads;
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws must not take a pool thread with it: the others would carry the load alone.
      for (;;) {
        try {
          context_.run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    thread.join();
  }
}

}  // namespace quillmote
