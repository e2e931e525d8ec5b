#pragma once
// Frame I/O on one TCP connection and the whole-exchange timeout, shared by both sides of an exchange.
// A socket is not thread-safe: call these from the code that owns the socket, running on the socket's own
// executor, a serial one (a Runtime shard or a strand); the timeout acts on that same executor, so it never
// races that code.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

#include "wire/bytes.hpp"
#include "wire/frame_reader.hpp"

namespace quillmote::net {

// Frames payload and writes the frame in one write. Throws WireError::invalid for an empty or over-long
// payload (nothing is sent), asio::system_error when the write fails.
asio::awaitable<void> send(ByteView payload, asio::ip::tcp::socket& connection);

// One frame's payload, read by a FrameReader as it comes (a coroutine that waits for each part; the tablet's
// side). Throws WireError::invalid for a length of 0 or over 16384, WireError::closed when the peer ends the
// connection first, asio::system_error for a transport error (a connection closed by its timeout included).
asio::awaitable<Bytes> readFrame(asio::ip::tcp::socket& connection);

// What the socket holds now of reader's frame, taken without waiting: true once the frame is whole. Leaves
// the reader waiting (its buffer cut to what came) when nothing more is there. Sets error to
// asio::error::eof when the peer has ended the stream, or to the transport's error; throws WireError::invalid
// as FrameReader::received does. The one frame reader of both sides: the companion's completion handlers call
// it between waits, readFrame does so too.
[[nodiscard]] bool receiveFrame(Wire::FrameReader& reader, asio::ip::tcp::socket& connection,
                                std::error_code& error);

// As much of bytes as the socket takes now, written without waiting: the count, 0 when its buffer is full.
// Sets error on a failure.
std::size_t sendNow(asio::const_buffer bytes, asio::ip::tcp::socket& connection,
                    std::error_code& error) noexcept;

// The armed timeout of one connection: when it fires, it closes the connection (on the connection's
// executor), so a pending read or write fails. Cancelling it, or destroying the handle, before then keeps it
// from acting; later it has no effect. Use from the connection's executor only; keep the socket alive while
// the handle is.
class Timeout {
 public:
  Timeout(Timeout&&) noexcept = default;
  Timeout& operator=(Timeout&&) = delete;
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  ~Timeout() { cancel(); }

  void cancel() noexcept;
  // Whether the deadline came and the connection was closed by it.
  [[nodiscard]] bool fired() const noexcept;
  // When it closes (closed) the connection, unless cancelled first.
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const noexcept;
  // What closes the connection now, as the deadline would, from any thread (on the connection's executor);
  // it does nothing once the timeout was cancelled, fired or destroyed.
  [[nodiscard]] std::function<void()> closer() const;

  struct State;  // defined by the implementation

 private:
  friend Timeout timeout(asio::ip::tcp::socket& connection, double seconds);
  explicit Timeout(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Arms a timeout that closes connection after the given number of seconds. Returns at once.
[[nodiscard]] Timeout timeout(asio::ip::tcp::socket& connection, double seconds);

}  // namespace quillmote::net
