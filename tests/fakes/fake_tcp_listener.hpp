#pragma once
// A listener the test drives: it binds nothing, records the calls made on it in order, and lets the test
// deliver state reports and sockets through the installed handlers. Thread-safe (one mutex); the handlers run
// on the thread that calls report() or accept().

#include <mutex>
#include <string>
#include <vector>

#include "net/tcp_listener.hpp"

namespace quillmote {

class FakeTcpListener final : public TcpListener {
 public:
  // "state handler", "state handler cleared", "connection handler", "connection handler cleared", "start",
  // "cancel", in the order they happened.
  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // A copy of the installed state handler: what a report already under way on another thread still holds
  // after the handler was cleared.
  [[nodiscard]] StateHandler stateHandler() const {
    std::lock_guard lock(mutex_);
    return stateHandler_;
  }

  // Delivers a report through the current state handler, if one is installed; false when none is.
  bool report(State state, std::error_code error = {}) {
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = stateHandler_;
    }
    if (!handler) return false;
    handler(state, error);
    return true;
  }

  bool accept(asio::ip::tcp::socket socket) {
    ConnectionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = connectionHandler_;
    }
    if (!handler) return false;
    handler(std::move(socket));
    return true;
  }

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(handler ? "state handler" : "state handler cleared");
    stateHandler_ = std::move(handler);
  }

  void setConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(handler ? "connection handler" : "connection handler cleared");
    connectionHandler_ = std::move(handler);
  }

  void start() override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("start");
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("cancel");
  }

  [[nodiscard]] std::uint16_t boundPort() const override { return 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
};

}  // namespace quillmote
