#pragma once
// The companion's side of one connection: challenge, one sealed request, one sealed reply, close.
// Runs on the socket's executor; shares nothing but the key and the handler.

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
// once. On a serial executor (a runtime shard, a strand) the exchange runs right there, and starts inside
// this call when it is made on that executor; otherwise it moves to a strand of its own.
void serve(asio::ip::tcp::socket connection, SharedKey key, RequestHandler handler);

inline constexpr double exchangeLimitSeconds = 5.0;

// The same with another limit for the whole exchange (tests).
void serve(asio::ip::tcp::socket connection, SharedKey key, RequestHandler handler, double limitSeconds);

}  // namespace Wire
}  // namespace quillmote
