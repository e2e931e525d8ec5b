#pragma once
// The backend's desktop thread: one thread running one io_context. Every call the backend makes into the
// desktop (X11, AT-SPI, the session bus) runs there, so the platform services can keep their connections
// and the network threads never wait for Resolve. Coroutines on it run one at a time between suspensions:
// that is the backend's actor. executor() is safe from any thread; destroy from any thread but this one.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

namespace quillmote {

class DesktopThread {
 public:
  DesktopThread();
  // Drops the work that has not run and joins the thread.
  ~DesktopThread();
  DesktopThread(const DesktopThread&) = delete;
  DesktopThread& operator=(const DesktopThread&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }
  [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace quillmote
