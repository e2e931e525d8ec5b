#pragma once
// Loopback helpers for the exchange tests: a served listener on a free port and a raw blocking peer that
// speaks bytes, not the protocol. Each test owns its own; nothing is shared between tests.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/runtime.hpp"
#include "net/serve.hpp"
#include "net/tablet_keys.hpp"
#include "net/tcp_listener.hpp"
#include "wire/bytes.hpp"

namespace quillmote::testing {

using namespace std::chrono_literals;

inline PairingKey keyOf(std::uint8_t fill) {
  PairingKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(fill + i);
  }
  return key;
}

// A listener whose every connection is served with key (or a set of tablet keys) and handler within limit
// seconds, telling observer (when given) what each request came to.
class ServedListener {
 public:
  ServedListener(Runtime& runtime, std::shared_ptr<const net::TabletKeys> keys, RequestHandler handler,
                 double limit, std::uint16_t port = 0,
                 std::shared_ptr<const ContactObserver> observer = nullptr,
                 std::shared_ptr<net::RequestsInFlight> inFlight = nullptr);
  ServedListener(Runtime& runtime, PairingKey key, RequestHandler handler, double limit,
                 std::uint16_t port = 0, std::shared_ptr<const ContactObserver> observer = nullptr,
                 std::shared_ptr<net::RequestsInFlight> inFlight = nullptr);
  ServedListener(Runtime& runtime, SharedKey key, RequestHandler handler, double limit,
                 std::uint16_t port = 0, std::shared_ptr<const ContactObserver> observer = nullptr,
                 std::shared_ptr<net::RequestsInFlight> inFlight = nullptr);
  ~ServedListener();
  ServedListener(const ServedListener&) = delete;
  ServedListener& operator=(const ServedListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  TcpListener& listener() { return *listener_; }
  // Connections accepted from here on are served with keys, as the controller's swap does; the rest as given.
  void serveWith(std::shared_ptr<const net::TabletKeys> keys);

 private:
  RequestHandler handler_;
  double limit_;
  std::shared_ptr<const ContactObserver> observer_;
  std::shared_ptr<net::RequestsInFlight> inFlight_;
  std::shared_ptr<TcpListener> listener_;
  std::uint16_t port_ = 0;
};

// One blocking TCP connection with bounded waits. Every wait is generous: a loaded machine must not fail it.
class RawPeer {
 public:
  // Connects to host:port (an IPv4 or IPv6 literal), from the address from when one is given (another
  // loopback address, for a peer that must differ from the others); fails the test when it cannot.
  explicit RawPeer(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& from = {});
  // Takes over a connected socket (an accepted one, say).
  static RawPeer adopt(int fd);
  // Connects a socket made earlier with socketOnly() (one that needs no new descriptor now).
  static RawPeer connectSocket(int fd, std::uint16_t port);
  static int socketOnly();

  RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawPeer& operator=(RawPeer&&) = delete;
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer();

  [[nodiscard]] bool connected() const { return fd_ >= 0; }

  void write(ByteView bytes);
  void shutdownSending();
  // Exactly count bytes, or nothing when the connection ends first or the wait runs out.
  std::optional<Bytes> readExactly(std::size_t count, std::chrono::milliseconds wait = 20s);
  std::optional<Bytes> readFrame(std::chrono::milliseconds wait = 20s);

  enum class End { orderly, reset, stillOpen };
  struct Ending {
    End end;
    std::size_t bytesBefore;  // bytes that arrived before the end
  };
  // Waits for the peer to end the connection, counting any bytes that still come.
  Ending waitForEnd(std::chrono::milliseconds wait = 20s);

 private:
  RawPeer() = default;
  int fd_ = -1;
};

// Frames a payload by hand, so that tests can also write frames that Wire::frame refuses.
Bytes rawFrame(ByteView payload);

// A listening socket of the test's own (plain sockets), for fake companions.
class RawServer {
 public:
  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The next connection, or -1 when none came within wait. The caller closes it.
  int accept(std::chrono::milliseconds wait = 20s);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Replies ok with "did <action> <value>", so each reply shows which request it answers.
RequestHandler echoHandler();

// Runs an awaitable on executor and waits (generously) for its result or its exception.
template <class T>
T await(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  auto result = asio::co_spawn(executor, std::move(work), asio::use_future);
  if (result.wait_for(60s) != std::future_status::ready) {
    throw std::runtime_error("the awaited work did not finish");
  }
  return result.get();
}

// Whether this machine has the IPv6 loopback address.
bool ipv6Loopback();

int openDescriptors();
int threadCount();

}  // namespace quillmote::testing
