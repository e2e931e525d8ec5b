// The companion's side of one exchange, in two halves. Until the whole request frame has come, a connection
// is one small record moved from one completion handler to the next: a peer that connects and waits costs
// that record, its timeout, Asio's pending operations and the kernel's socket (about 1.2 KB in all), and no
// coroutine frame or payload buffer ahead of the bytes it sent; its frame is read by the FrameReader the
// tablet's side reads with (receiveFrame). Then a coroutine opens the request, has it handled, and seals and
// sends the reply.
#include "net/serve.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/write.hpp>
#include <memory>
#include <utility>

#include "net/connection_io.hpp"
#include "wire/random.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::net {

namespace {

using asio::ip::tcp;

constexpr std::size_t challengeSize = 32;

// One connection from its accept to its reply. Its handlers run on the socket's executor, one at a time.
struct Exchange {
  Exchange(tcp::socket socket, std::shared_ptr<const TabletKeys> keySet, RequestHandler requestHandler,
           std::shared_ptr<const ContactObserver> contactObserver, std::shared_ptr<RequestsInFlight> requests,
           double limit)
      : connection(std::move(socket)),
        keys(std::move(keySet)),
        handler(std::move(requestHandler)),
        observer(std::move(contactObserver)),
        inFlight(std::move(requests)),
        limiter(timeout(connection, limit)) {}

  [[nodiscard]] ByteView challenge() const { return ByteView(challengeFrame).subspan(2); }

  // Held from the whole request frame on; first, so that it ends only once the socket below has closed.
  std::unique_ptr<RequestsInFlight::Entry> entry;
  tcp::socket connection;
  std::shared_ptr<const TabletKeys> keys;
  RequestHandler handler;
  std::shared_ptr<const ContactObserver> observer;  // may be null
  std::shared_ptr<RequestsInFlight> inFlight;       // may be null
  // Armed before anything else: the limit covers the whole exchange, the handler's work included, and ends in
  // closing the connection, never in cancelling the handler.
  Timeout limiter;
  std::array<std::uint8_t, 2 + challengeSize> challengeFrame{0x00, challengeSize};
  Wire::FrameReader
      request;  // its length checked before any payload buffer exists, which grows as bytes arrive
};

// Every failure ends the same way for the peer: the connection closes without a word. Dropping the record
// does that (the socket closes, the timeout is cancelled).
using Held = std::unique_ptr<Exchange>;

// The peer as the user knows it: the listener's IPv6 socket shows an IPv4 tablet as ::ffff:a.b.c.d.
asio::ip::address peerOf(const tcp::socket& connection) {
  std::error_code error;
  asio::ip::address peer = connection.remote_endpoint(error).address();
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
  }
  return peer;
}

void tell(const Exchange& exchange, const asio::ip::address& peer, ContactOutcome outcome,
          std::string_view action = {}, std::string_view tablet = {}) {
  if (exchange.observer && *exchange.observer) (*exchange.observer)(peer, outcome, action, tablet);
}

asio::awaitable<void> answer(Held exchange) {
  try {
    const Bytes payload = exchange->request.take();
    const asio::ip::address peer = peerOf(exchange->connection);
    auto opened = exchange->keys->open(payload, exchange->challenge(), peer);
    if (opened) {
      const TabletKey& tablet = *opened->tablet;  // held by the exchange's share of the set
      tell(*exchange, peer, ContactOutcome::opened, opened->request.action, tablet.id);
      const DeckReply reply =
          co_await exchange->handler(std::move(opened->request), exchange->limiter.deadline());
      co_await send(Wire::seal(reply, *tablet.key, exchange->challenge(), SealDirection::reply),
                    exchange->connection);
    } else {
      tell(*exchange, peer, ContactOutcome::wrongKey);
    }
  } catch (...) {
  }
  // Closed the moment the reply is out. Measured under load: any delay between the last write and the close
  // (while the tablet reads the reply and closes its own side) brought retransmitted FINs and stalls of
  // milliseconds for later connections.
  std::error_code ignored;
  exchange->connection.close(ignored);
  exchange->limiter.cancel();
}

// The request frame: what is there is taken without waiting; otherwise the record waits for more holding only
// what came. A bad length, a transport error or the peer's end drops the record.
void readRequest(Held exchange) {
  Exchange& at = *exchange;
  std::error_code error;
  bool whole = false;
  try {
    whole = receiveFrame(at.request, at.connection, error);
  } catch (const WireError&) {
    return;
  }
  if (whole) {
    if (at.inFlight) {
      at.entry = at.inFlight->enter(at.limiter.closer());
      if (!at.entry) return;  // stopping: nothing new begins
    }
    const auto executor = at.connection.get_executor();
    asio::co_spawn(executor, answer(std::move(exchange)), asio::detached);
    return;
  }
  if (error) return;
  at.connection.async_wait(tcp::socket::wait_read,
                           [exchange = std::move(exchange)](std::error_code waitError) mutable {
                             if (!waitError) readRequest(std::move(exchange));
                           });
}

// `00 20` and a fresh challenge in one write; almost always taken whole without waiting.
void sendChallenge(Held exchange) {
  Exchange& at = *exchange;
  const auto challenge = Wire::randomBytes();
  std::copy(challenge.begin(), challenge.end(), at.challengeFrame.begin() + 2);
  std::error_code error;
  const std::size_t written = sendNow(asio::buffer(at.challengeFrame), at.connection, error);
  if (error) return;
  if (written == at.challengeFrame.size()) return readRequest(std::move(exchange));
  asio::async_write(at.connection, asio::buffer(at.challengeFrame) + written,
                    [exchange = std::move(exchange)](std::error_code writeError, std::size_t) mutable {
                      if (!writeError) readRequest(std::move(exchange));
                    });
}

}  // namespace

void serve(tcp::socket connection, std::shared_ptr<const TabletKeys> keys, RequestHandler handler,
           std::shared_ptr<const ContactObserver> observer, std::shared_ptr<RequestsInFlight> inFlight,
           double limitSeconds) {
  const auto executor = connection.get_executor();
  asio::dispatch(
      executor, [connection = std::move(connection), keys = std::move(keys), handler = std::move(handler),
                 observer = std::move(observer), inFlight = std::move(inFlight), limitSeconds]() mutable {
        sendChallenge(std::make_unique<Exchange>(std::move(connection), std::move(keys), std::move(handler),
                                                 std::move(observer), std::move(inFlight), limitSeconds));
      });
}

}  // namespace quillmote::net
