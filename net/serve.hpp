#pragma once
// The companion's side of one connection: challenge, one sealed request, one sealed reply, close.
// Runs on the socket's executor, which must be serial: it runs one handler at a time (a Runtime shard, run
// by one thread, or a strand), since the exchange's steps and its timeout touch the socket without a lock.
// Shares nothing but the key set and the handler.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "net/requests_in_flight.hpp"
#include "net/tablet_keys.hpp"
#include "wire/bytes.hpp"
#include "wire/deck_records.hpp"
#include "wire/port.hpp"

namespace quillmote {

// Carries out one request; cannot fail; comes back on the executor it was called on. In the app it forwards
// to ResolveBackend::handle. The time point is the connection's deadline: its limit closes the connection
// then, so nothing may be carried out for the request any more.
using RequestHandler =
    std::function<asio::awaitable<DeckReply>(DeckRequest, std::chrono::steady_clock::time_point deadline)>;

// What became of a connection's request: it opened with a tablet's key and decoded (its action and the tablet
// are given), or it opened with no key of the set. Connections that end before a whole request frame, or
// whose request does not decode, are not told.
enum class ContactOutcome { opened, wrongKey };

// Told of each such request on the connection's network thread, with the peer's address (an IPv4 peer as
// IPv4, not as an IPv4-mapped IPv6 address) and, for opened, the request's action and the id of the tablet
// whose key opened it (both valid during the call only; empty for wrongKey). It must return quickly and
// never call a desktop or GUI library: hand the event on to another thread.
using ContactObserver = std::function<void(const asio::ip::address& peer, ContactOutcome outcome,
                                           std::string_view action, std::string_view tablet)>;

namespace net {

inline constexpr double exchangeLimitSeconds = 5.0;

// Serves the whole exchange within limitSeconds (another limit than 5.0 s is for tests); every failure closes
// the connection without a word. The request is opened with keys (TabletKeys::open) and the reply sealed
// with the key that opened it; the exchange holds its share of the set until it ends, so a set swapped
// meanwhile changes nothing for it. Returns at once. The exchange runs on connection's executor (serial, as
// above), and starts inside this call when it is made on that executor. TcpListener hands over sockets on
// such executors. observer, when not null, is told what each request came to; shared, so that sharing it
// with an exchange costs no allocation, and held by the exchange until it ends.
// inFlight, when not null, is entered by each request whose frame is whole, before it is opened, and left
// when its connection closes; once it is closed, such a request is dropped unread (its connection closes).
void serve(asio::ip::tcp::socket connection, std::shared_ptr<const TabletKeys> keys, RequestHandler handler,
           std::shared_ptr<const ContactObserver> observer = nullptr,
           std::shared_ptr<RequestsInFlight> inFlight = nullptr, double limitSeconds = exchangeLimitSeconds);

}  // namespace net
}  // namespace quillmote
