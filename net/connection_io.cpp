// Frame I/O and the connection timeout on Asio sockets.
#include "net/connection_io.hpp"

#include <sys/socket.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <tuple>

#include "net/as_tuple.hpp"
#include "wire/seal.hpp"
#include "wire/system_call_error.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::net {

namespace {

constexpr auto checked = as_tuple(asio::use_awaitable);

// What a send or recv made without waiting moved: 0 when the socket was not ready, else the count; error set
// for any other failure (a connection its timeout closed included).
std::size_t movedNow(ssize_t result, std::error_code& error) noexcept {
  if (result >= 0) return static_cast<std::size_t>(result);
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = lastSystemError();
  return 0;
}

// The same, throwing asio::system_error for a failure.
std::size_t throwingFailure(std::size_t moved, const std::error_code& error) {
  if (error) throw asio::system_error(error);
  return moved;
}

// What the socket holds now, read into buffer without waiting: the count, 0 when nothing has come yet. Sets
// error to asio::error::eof when the peer has ended the stream, or to the transport's error.
std::size_t receiveNow(asio::mutable_buffer buffer, asio::ip::tcp::socket& connection,
                       std::error_code& error) noexcept {
  const ssize_t got = ::recv(connection.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got == 0 && buffer.size() > 0) {
    error = asio::error::eof;
    return 0;
  }
  return movedNow(got, error);
}

}  // namespace

std::size_t sendNow(asio::const_buffer bytes, asio::ip::tcp::socket& connection,
                    std::error_code& error) noexcept {
  return movedNow(::send(connection.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
                  error);
}

bool receiveFrame(Wire::FrameReader& reader, asio::ip::tcp::socket& connection, std::error_code& error) {
  for (;;) {
    const std::span<std::uint8_t> space = reader.space();
    const std::size_t taken = receiveNow(asio::buffer(space.data(), space.size()), connection, error);
    if (error) return false;
    if (taken == 0) {
      reader.waiting();
      return false;
    }
    if (reader.received(taken)) return true;
  }
}

struct Timeout::State {
  explicit State(asio::ip::tcp::socket& socket) : timer(socket.get_executor()), connection(&socket) {}

  asio::steady_timer timer;  // on the connection's executor
  asio::ip::tcp::socket* connection =
      nullptr;  // cleared by cancel(); only touched on the connection's executor
  bool fired = false;
};

void Timeout::cancel() noexcept {
  if (state_ && state_->connection != nullptr) {
    state_->connection = nullptr;
    try {
      state_->timer.cancel();
    } catch (const std::exception&) {
      // a timer that cannot be cancelled fires into a cleared state and does nothing
    }
  }
}

bool Timeout::fired() const noexcept {
  return state_ && state_->fired;
}

std::function<void()> Timeout::closer() const {
  if (!state_) return [] {};
  return [weak = std::weak_ptr<State>(state_), executor = state_->timer.get_executor()] {
    asio::post(executor, [weak] {
      const auto state = weak.lock();
      if (!state || state->connection == nullptr) return;
      state->fired = true;
      std::error_code ignored;
      state->connection->close(ignored);
      state->connection = nullptr;
    });
  };
}

std::chrono::steady_clock::time_point Timeout::deadline() const noexcept {
  return state_ ? state_->timer.expiry() : std::chrono::steady_clock::time_point::max();
}

Timeout timeout(asio::ip::tcp::socket& connection, double seconds) {
  auto state = std::make_shared<Timeout::State>(connection);
  state->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  // Runs on the connection's executor, so it cannot run while the owning code uses the socket; a cancel()
  // that came first, even after the deadline, leaves the pointer cleared.
  state->timer.async_wait([weak = std::weak_ptr<Timeout::State>(state)](std::error_code error) {
    const auto state = weak.lock();
    if (error || !state || state->connection == nullptr) return;
    state->fired = true;
    std::error_code ignored;
    state->connection->close(ignored);
    state->connection = nullptr;
  });
  return Timeout(std::move(state));
}

asio::awaitable<void> send(ByteView payload, asio::ip::tcp::socket& connection) {
  const Bytes whole = Wire::frame(payload);
  // A frame almost always fits the socket's send buffer: one send without waiting writes it whole and spares
  // a trip through the reactor, which leaves only a remainder (a peer that does not read) to wait for.
  std::error_code error;
  const std::size_t written = throwingFailure(sendNow(asio::buffer(whole), connection, error), error);
  if (written == whole.size()) {
    co_return;
  }
  auto [writeError, count] = co_await asio::async_write(
      connection, asio::buffer(whole.data() + written, whole.size() - written), checked);
  std::ignore = count;
  if (writeError) throw asio::system_error(writeError);
}

asio::awaitable<Bytes> readFrame(asio::ip::tcp::socket& connection) {
  Wire::FrameReader reader;
  for (;;) {
    std::error_code error;
    const bool whole = receiveFrame(reader, connection, error);
    if (error == asio::error::eof) throw WireError(WireError::closed);
    if (error) throw asio::system_error(error);
    if (whole) co_return reader.take();
    auto [waitError] = co_await connection.async_wait(asio::ip::tcp::socket::wait_read, checked);
    if (waitError) throw asio::system_error(waitError);
  }
}

}  // namespace quillmote::net
