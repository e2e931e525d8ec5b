// The dual-stack accept loop behind TcpListener.
#include "net/tcp_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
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
#include <vector>

#include "net/as_tuple.hpp"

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

// SO_REUSEPORT in the form Asio's set_option takes (its SettableSocketOption requirements).
class ReusePort {
 public:
  explicit ReusePort(bool on) : value_(on ? 1 : 0) {}
  template <class Protocol>
  [[nodiscard]] int level(const Protocol& /*protocol*/) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  [[nodiscard]] int name(const Protocol& /*protocol*/) const {
    return SO_REUSEPORT;
  }
  template <class Protocol>
  [[nodiscard]] const int* data(const Protocol& /*protocol*/) const {
    return &value_;
  }
  template <class Protocol>
  [[nodiscard]] std::size_t size(const Protocol& /*protocol*/) const {
    return sizeof value_;
  }

 private:
  int value_;
};

// Asio 1.22 opens and accepts without SOCK_CLOEXEC; the flag is set at once so that no program started
// later (by a library, say) keeps the port or a tablet's connection open. The programs we start ourselves
// close every inherited descriptor anyway, which also covers the moment before the flag is set.
void closeOnExec(int fd) {
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);  // fails only for a descriptor that is not open
}

// What the system says when it has no IPv6 at all (not built in, or switched off).
bool ipv6Missing(const std::error_code& error) {
  return error == std::errc::address_family_not_supported || error == std::errc::address_not_available ||
         error == std::errc::no_protocol_option || error == std::errc::protocol_not_supported;
}

// How a socket is bound: alone, or in the SO_REUSEPORT group of the listener's lanes; listening, or only
// claiming the port.
enum class PortSharing { alone, inGroup };
enum class AfterBind { listen, hold };

// One family's sequence up to the bind: open, close-on-exec, options, bind. On IPv6 the socket also takes
// IPv4 peers.
std::error_code bindFamily(tcp::acceptor& acceptor, const tcp& family, std::uint16_t port,
                           PortSharing sharing) {
  std::error_code error;
  acceptor.open(family, error);
  if (error) return error;
  closeOnExec(acceptor.native_handle());
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error && sharing == PortSharing::inGroup) acceptor.set_option(ReusePort(true), error);
  if (!error && family == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), error);
  if (!error) acceptor.bind(tcp::endpoint(family, port), error);
  return error;
}

// Every interface: one IPv6 socket that also takes IPv4 peers, or plain IPv4 where IPv6 is not there (no
// IPv6 socket could be opened, or its options or bind say IPv6 is missing; any other failure is the answer).
std::error_code bindEverywhere(tcp::acceptor& acceptor, std::uint16_t port,
                               PortSharing sharing = PortSharing::alone,
                               AfterBind after = AfterBind::listen) {
  std::error_code error = bindFamily(acceptor, tcp::v6(), port, sharing);
  if (error && (!acceptor.is_open() || ipv6Missing(error))) {
    std::error_code ignored;
    acceptor.close(ignored);
    error = bindFamily(acceptor, tcp::v4(), port, sharing);
  }
  if (!error && after == AfterBind::listen) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  return error;
}

class AsioTcpListener final : public TcpListener {
 public:
  AsioTcpListener(asio::any_io_executor executor, std::uint16_t port, AcceptExecutors acceptExecutors)
      : executor_(std::move(executor)),
        acceptExecutors_(std::move(acceptExecutors)),
        strand_(asio::make_strand(executor_)),
        port_(port) {}

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(handlersMutex_);
    stateHandler_ = std::move(handler);
  }

  void setConnectionHandler(ConnectionHandler handler) override {
    auto shared = handler ? std::make_shared<const ConnectionHandler>(std::move(handler)) : nullptr;
    const std::lock_guard lock(connectionMutex_);
    connectionHandler_.swap(shared);
  }  // the old handler goes here, or with the last hand-off still running it

  void start() override {
    asio::post(strand_, [self = shared()] { self->startOnStrand(); });
  }

  void cancel() override {
    asio::post(strand_, [self = shared()] {
      self->cancelled_ = true;
      for (const auto& weak : self->lanes_) {
        if (auto lane = weak.lock()) {
          asio::post(lane->loop, [lane] { lane->close(); });
        }
      }
    });
  }

  [[nodiscard]] std::uint16_t boundPort() const override { return boundPort_.load(); }

 private:
  // One listening socket and the loop that accepts on it; everything in it is touched on `loop` only: the
  // executor itself when it is an accept executor, serial by contract (a strand would only add a queue per
  // connection), otherwise a strand of it.
  struct Lane {
    Lane(const asio::any_io_executor& executor, bool serial)
        : executor(executor),
          serial(serial),
          loop(serial ? executor : asio::any_io_executor(asio::make_strand(executor))),
          acceptor(loop),
          backoff(loop) {}
    void close() {
      std::error_code ignored;
      acceptor.close(ignored);
      backoff.cancel();
    }
    asio::any_io_executor executor;  // where accepted connections live
    bool serial;                     // an accept executor: connections need no strand of their own
    asio::any_io_executor loop;
    tcp::acceptor acceptor;
    asio::steady_timer backoff;
  };

  std::shared_ptr<AsioTcpListener> shared() {
    return std::static_pointer_cast<AsioTcpListener>(shared_from_this());
  }

  // Without accept executors: one socket, connections on strands of executor_. With them: one socket per
  // executor in one SO_REUSEPORT group, so that the kernel spreads connections and each exchange stays on the
  // thread that accepted it. A plain bind first claims the port, so that a second companion still finds it in
  // use (a group would otherwise take it in).
  std::error_code bindLanes(std::vector<std::shared_ptr<Lane>>& lanes) {
    if (acceptExecutors_.empty()) {
      lanes.push_back(std::make_shared<Lane>(executor_, false));
      return bindEverywhere(lanes.front()->acceptor, port_);
    }
    std::uint16_t port = port_;
    {
      tcp::acceptor probe(executor_);
      if (const std::error_code error = bindEverywhere(probe, port, PortSharing::alone, AfterBind::hold)) {
        return error;
      }
      std::error_code error;
      port = probe.local_endpoint(error).port();
    }
    for (const auto& executor : acceptExecutors_) {
      lanes.push_back(std::make_shared<Lane>(executor, true));
      if (const std::error_code error = bindEverywhere(lanes.back()->acceptor, port, PortSharing::inGroup)) {
        return error;
      }
    }
    return {};
  }

  void startOnStrand() {
    if (cancelled_ || started_) {
      return;
    }
    started_ = true;
    std::vector<std::shared_ptr<Lane>> lanes;
    if (const std::error_code error = bindLanes(lanes)) {
      for (const auto& lane : lanes) {
        lane->close();  // no loop runs yet: safe from here
      }
      report(State::failed, error);
      return;
    }
    std::error_code error;
    boundPort_.store(lanes.front()->acceptor.local_endpoint(error).port());
    report(State::ready, {});
    for (auto& lane : lanes) {
      lanes_.push_back(lane);
      const auto loop = lane->loop;
      asio::co_spawn(loop, acceptLoop(shared(), std::move(lane)), asio::detached);
    }
  }

  // Runs on the lane's loop executor; holds the listener alive until cancel() closes the lane's socket. The
  // loop alone owns its lane, so the lane goes with its own context when a runtime is taken down unstopped.
  static asio::awaitable<void> acceptLoop(std::shared_ptr<AsioTcpListener> self, std::shared_ptr<Lane> lane) {
    constexpr auto checked = as_tuple(asio::use_awaitable);
    while (!self->cancelled_) {
      // A connection lands on its lane's executor itself when that is serial (an accept executor), otherwise
      // on a strand of its own: either way on a serial executor, as net::serve wants.
      const asio::any_io_executor home =
          lane->serial ? lane->executor : asio::any_io_executor(asio::make_strand(lane->executor));
      auto [error, socket] = co_await lane->acceptor.async_accept(home, checked);
      if (self->cancelled_ || !lane->acceptor.is_open()) {
        co_return;
      }
      if (!error) {
        closeOnExec(socket.native_handle());
        self->handOff(std::move(socket));
        continue;
      }
      if (!isTransient(error)) {
        lane->close();
        self->report(State::failed, error);
        co_return;
      }
      lane->backoff.expires_after(acceptBackoff);
      auto [waited] = co_await lane->backoff.async_wait(checked);
      (void)waited;
    }
  }

  // The state handler is called under its lock, so once its setter has returned the old one is not running
  // and will not run again; it may clear itself from inside its own call.
  void report(State state, std::error_code error) {
    std::lock_guard lock(handlersMutex_);
    if (stateHandler_) {
      stateHandler_(state, error);
    }
  }

  // The connection handler is only copied under its lock and called outside it: the first steps of an
  // exchange run inside the call, and every shard hands its connections on at once.
  void handOff(tcp::socket socket) {
    std::shared_ptr<const ConnectionHandler> handler;
    {
      const std::lock_guard lock(connectionMutex_);
      handler = connectionHandler_;
    }
    if (handler) (*handler)(std::move(socket));
  }

  asio::any_io_executor executor_;
  AcceptExecutors acceptExecutors_;
  asio::strand<asio::any_io_executor> strand_;  // start and cancel
  std::vector<std::weak_ptr<Lane>> lanes_;      // strand_ only
  std::uint16_t port_;
  bool started_ = false;  // strand_ only
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint16_t> boundPort_{0};
  std::recursive_mutex handlersMutex_;  // the state handler
  StateHandler stateHandler_;
  std::mutex connectionMutex_;  // held only to copy or swap the pointer
  std::shared_ptr<const ConnectionHandler> connectionHandler_;
};

}  // namespace

std::shared_ptr<TcpListener> TcpListener::create(asio::any_io_executor executor, std::uint16_t port,
                                                 AcceptExecutors acceptExecutors) {
  return std::make_shared<AsioTcpListener>(std::move(executor), port, std::move(acceptExecutors));
}

}  // namespace quillmote
