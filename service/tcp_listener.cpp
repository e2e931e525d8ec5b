// The dual-stack accept loop behind TcpListener.
#include "service/tcp_listener.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

namespace quillmote {

namespace {

using asio::ip::tcp;

// How long the loop rests after an accept failure that passes by itself (out of descriptors or buffers, a
// connection that died in the queue): long enough for exchanges to finish and free descriptors, short enough
// that a user does not notice.
constexpr auto acceptBackoff = std::chrono::milliseconds(50);

bool isTransient(const std::error_code& error) {
  if (error.category() != asio::error::get_system_category()) {
    return false;
  }
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

// What the system says when it has no IPv6 at all (not built in, or switched off).
bool ipv6Missing(const std::error_code& error) {
  return error == std::errc::address_family_not_supported || error == std::errc::address_not_available ||
         error == std::errc::no_protocol_option || error == std::errc::protocol_not_supported;
}

// Every interface: one IPv6 socket that also takes IPv4 peers, or plain IPv4 where IPv6 is not there.
std::error_code bindEverywhere(tcp::acceptor& acceptor, std::uint16_t port) {
  std::error_code error;
  acceptor.open(tcp::v6(), error);
  if (!error) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) {
      acceptor.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) {
      acceptor.bind(tcp::endpoint(tcp::v6(), port), error);
    }
    if (!error || !ipv6Missing(error)) {
      if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
      }
      return error;
    }
    std::error_code ignored;
    acceptor.close(ignored);
  }
  error.clear();
  acceptor.open(tcp::v4(), error);
  if (!error) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error) {
    acceptor.bind(tcp::endpoint(tcp::v4(), port), error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  return error;
}

class AsioTcpListener final : public TcpListener {
 public:
  AsioTcpListener(asio::any_io_executor executor, std::uint16_t port, ConnectionExecutors connectionExecutors)
      : executor_(std::move(executor)),
        connectionExecutors_(std::move(connectionExecutors)),
        strand_(asio::make_strand(executor_)),
        acceptor_(strand_),
        backoff_(strand_),
        port_(port) {}

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(handlersMutex_);
    stateHandler_ = std::move(handler);
  }

  void setConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(handlersMutex_);
    connectionHandler_ = std::move(handler);
  }

  void start() override {
    asio::post(strand_, [self = shared()] { self->startOnStrand(); });
  }

  void cancel() override {
    asio::post(strand_, [self = shared()] {
      self->cancelled_ = true;
      std::error_code ignored;
      self->acceptor_.close(ignored);
      self->backoff_.cancel();
    });
  }

  [[nodiscard]] std::uint16_t boundPort() const override { return boundPort_.load(); }

 private:
  std::shared_ptr<AsioTcpListener> shared() {
    return std::static_pointer_cast<AsioTcpListener>(shared_from_this());
  }

  void startOnStrand() {
    if (cancelled_ || started_) {
      return;
    }
    started_ = true;
    if (const std::error_code error = bindEverywhere(acceptor_, port_)) {
      std::error_code ignored;
      acceptor_.close(ignored);
      report(State::failed, error);
      return;
    }
    std::error_code error;
    boundPort_.store(acceptor_.local_endpoint(error).port());
    report(State::ready, {});
    asio::co_spawn(strand_, acceptLoop(shared()), asio::detached);
  }

  // Runs on the strand; holds the listener alive until cancel() closes the acceptor.
  static asio::awaitable<void> acceptLoop(std::shared_ptr<AsioTcpListener> self) {
    constexpr auto checked = asio::experimental::as_tuple(asio::use_awaitable);
    while (!self->cancelled_) {
      // Each connection gets a strand of its own right away, so its exchange needs no second socket.
      auto [error, socket] =
          co_await self->acceptor_.async_accept(asio::make_strand(self->executor_), checked);
      if (self->cancelled_ || !self->acceptor_.is_open()) {
        co_return;
      }
      if (!error) {
        self->handOff(self->toItsShard(std::move(socket)));
        continue;
      }
      if (!isTransient(error)) {
        std::error_code ignored;
        self->acceptor_.close(ignored);
        self->report(State::failed, error);
        co_return;
      }
      self->backoff_.expires_after(acceptBackoff);
      auto [waited] = co_await self->backoff_.async_wait(checked);
      (void)waited;
    }
  }

  // Moves an accepted socket onto a strand of the executor it is to live on. Accepting straight into another
  // io_context would leave that context's objects in this one's queue, which the runtime cannot take apart
  // safely at the end.
  tcp::socket toItsShard(tcp::socket socket) {
    if (!connectionExecutors_) {
      return socket;
    }
    tcp::socket moved(asio::make_strand(connectionExecutors_()));
    std::error_code error;
    const auto local = socket.local_endpoint(error);
    if (!error) {
      try {
        moved.assign(local.protocol(), socket.release());
      } catch (const std::exception&) {
        socket.close(error);
      }
    }
    return moved;
  }

  // The handlers are called under the lock, so once a setter has returned the old handler is not running and
  // will not run again (a handler may still clear itself from inside its own call).
  void report(State state, std::error_code error) {
    std::lock_guard lock(handlersMutex_);
    if (stateHandler_) {
      stateHandler_(state, error);
    }
  }

  void handOff(tcp::socket socket) {
    std::lock_guard lock(handlersMutex_);
    if (connectionHandler_) {
      connectionHandler_(std::move(socket));
    }
  }

  asio::any_io_executor executor_;
  ConnectionExecutors connectionExecutors_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;      // strand only
  asio::steady_timer backoff_;  // strand only
  std::uint16_t port_;
  bool started_ = false;    // strand only
  bool cancelled_ = false;  // strand only
  std::atomic<std::uint16_t> boundPort_{0};
  std::recursive_mutex handlersMutex_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
};

}  // namespace

std::shared_ptr<TcpListener> TcpListener::create(asio::any_io_executor executor, std::uint16_t port,
                                                 ConnectionExecutors connectionExecutors) {
  return std::make_shared<AsioTcpListener>(std::move(executor), port, std::move(connectionExecutors));
}

}  // namespace quillmote
