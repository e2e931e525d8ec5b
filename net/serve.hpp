#pragma once
// The companion's side of one connection: challenge, one sealed request, one sealed reply, close.
// Runs on the socket's executor, which must be serial: it runs one handler at a time (a Runtime shard, run
// by one thread, or a strand), since the exchange's steps and its timeout touch the socket without a lock.
// Shares nothing but the key and the handler.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>

#include "wire/bytes.hpp"
#include "wire/deck_records.hpp"
#include "wire/shared_key.hpp"

namespace quillmote {

// Carries out one request; cannot fail; comes back on the executor it was called on. In the app it forwards
// to ResolveBackend::handle.
using RequestHandler = std::function<asio::awaitable<DeckReply>(DeckRequest)>;

namespace Wire {

inline constexpr std::uint16_t port = 58942;

// Serves the whole exchange within 5.0 s; every failure closes the connection without a word. Returns at
// once. The exchange runs on connection's executor (serial, as above), and starts inside this call when it is
// made on that executor. TcpListener hands over sockets on such executors.
void serve(asio::ip::tcp::socket connection, SharedKey key, RequestHandler handler);

inline constexpr double exchangeLimitSeconds = 5.0;

// The same with another limit for the whole exchange (tests).
void serve(asio::ip::tcp::socket connection, SharedKey key, RequestHandler handler, double limitSeconds);

}  // namespace Wire
}  // namespace quillmote
