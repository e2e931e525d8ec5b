// The desktop thread; see desktop_thread.hpp.
#include "backend/desktop_thread.hpp"

namespace quillmote {

DesktopThread::DesktopThread()
    : work_(asio::make_work_guard(context_)), thread_([this] {
        // A handler that throws must not end the thread: every later request would hang.
        for (;;) {
          try {
            context_.run();
            return;
          } catch (...) {
            // dropped: the loop goes on (above)
          }
        }
      }) {}

DesktopThread::~DesktopThread() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace quillmote
