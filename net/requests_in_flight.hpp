#pragma once
// The requests a listener's exchanges are carrying out, from the moment a request frame is whole until its
// connection closes, so that stopping cuts none of them off: close() lets no new one begin, drain() waits for
// those begun, up to a limit, and then closes the connections of those still under way. Thread-safe: entries
// come and go on the network threads, the drain runs on the controller's.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quillmote::net {

class RequestsInFlight : public std::enable_shared_from_this<RequestsInFlight> {
 public:
  // One request under way; it ends when this is destroyed (once its connection is closed).
  class Entry {
   public:
    Entry(std::shared_ptr<RequestsInFlight> owner, std::uint64_t number)
        : owner_(std::move(owner)), number_(number) {}
    ~Entry() { owner_->leave(number_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    std::shared_ptr<RequestsInFlight> owner_;
    std::uint64_t number_;
  };

  [[nodiscard]] static std::shared_ptr<RequestsInFlight> create() {
    return std::shared_ptr<RequestsInFlight>(new RequestsInFlight);
  }

  // A request about to begin: its entry, or null once closed (the request must not begin). closeConnection
  // closes its connection from any thread; the drain calls it for a request still under way at its limit.
  [[nodiscard]] std::unique_ptr<Entry> enter(std::function<void()> closeConnection);

  // No request begins from now on. Returns at once.
  void close();

  // Closes, waits until every request begun has ended or limit has passed, then closes the connections of
  // those left (their handlers run on; their replies are dropped). True when none was left.
  bool drain(std::chrono::milliseconds limit);

  // How many requests are under way.
  [[nodiscard]] std::size_t count();

 private:
  RequestsInFlight() = default;
  void leave(std::uint64_t number);

  std::mutex mutex_;
  std::condition_variable ended_;
  bool closed_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> entries_;  // what closes each one's connection
};

}  // namespace quillmote::net
