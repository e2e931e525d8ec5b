// See executor_thread.hpp.
#include "net/executor_thread.hpp"

#include <asio/steady_timer.hpp>

namespace quillmote {
namespace {

// Building and dropping a timer makes the context create its timer service and reactor. The
// constructor calls this while initialising work_, which is declared before thread_, so both exist
// before run() begins.
asio::io_context& warmed(asio::io_context& context) {
  { const asio::steady_timer warm(context); }
  return context;
}

}  // namespace

ExecutorThread::ExecutorThread()
    : work_(asio::make_work_guard(warmed(context_))),
      thread_([this] {
        for (;;) {
          try {
            context_.run();
            // work_ keeps run() from returning while idle, so a normal return means stop() was
            // called.
            return;
          } catch (...) {
            // dropped: the loop goes on (above)
          }
        }
      }),
      id_(thread_.get_id()) {}

ExecutorThread::~ExecutorThread() {
  stop();
  join();
}

void ExecutorThread::stop() {
  work_.reset();
  context_.stop();
}

void ExecutorThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quillmote
