#pragma once
// The companion's TCP listener: every interface, IPv4 and IPv6. Each accepted socket is handed to the
// connection handler on the executor that accepted it, so with several accept executors the handler runs on
// several threads at once (one call per executor at a time); no list of connections kept.
// Handlers run on the runtime's threads; set, clear, start and cancel from any one thread.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace quillmote {

class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  enum class State { ready, failed };
  // error is set for failed only; its message() is the platform's description.
  using StateHandler = std::function<void(State state, std::error_code error)>;
  using ConnectionHandler = std::function<void(asio::ip::tcp::socket socket)>;

  virtual ~TcpListener() = default;

  // The executors to accept on (Runtime::shardExecutors), each serial (run by one thread, or a strand): one
  // listening socket each, and a connection lives on the executor that accepted it. Empty: one socket,
  // every connection on a strand of executor of its own. Either way a connection's executor is serial.
  using AcceptExecutors = std::vector<asio::any_io_executor>;

  // Creating binds nothing yet; start() binds and then reports ready or failed through the state handler.
  [[nodiscard]] static std::shared_ptr<TcpListener> create(asio::any_io_executor executor, std::uint16_t port,
                                                           AcceptExecutors acceptExecutors = {});

  // An empty function clears a handler. Once setStateHandler has returned, the old state handler is not
  // running and will not run again (it may clear itself from inside its own call).
  virtual void setStateHandler(StateHandler handler) = 0;
  // Once setConnectionHandler has returned, every connection accepted from then on goes to the new handler;
  // a call of the old one that a shard had already begun (at most one per shard) may still be running, or
  // about to start, so a connection handler owns or shares all it uses. It may be set from inside itself.
  virtual void setConnectionHandler(ConnectionHandler handler) = 0;
  virtual void start() = 0;
  // Stops accepting and closes the listening socket; exchanges already handed off go on.
  virtual void cancel() = 0;
  // The bound port once ready (useful when created with port 0); 0 before.
  [[nodiscard]] virtual std::uint16_t boundPort() const = 0;
};

}  // namespace quillmote
