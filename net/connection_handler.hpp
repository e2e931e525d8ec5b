#pragma once
// What the listener runs for each connection it accepts while one set of tablet keys holds: serve() with
// that set. Made once per set, not per connection; the controller swaps it when the tablets change. Every
// exchange gets a share of the set, of the request handler's target, of the contact observer and of the
// requests in flight, so it can finish after the handler is swapped or the controller is gone; a key's bytes
// go when the last of them ends. The exchange runs where the listener put the socket: on the shard that
// accepted it.

#include <asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "net/requests_in_flight.hpp"
#include "net/serve.hpp"
#include "net/tablet_keys.hpp"
#include "net/tcp_listener.hpp"

namespace quillmote {

// A request handler that forwards to target->handle(request, deadline) and holds its share of target until
// the request is answered.
template <class Target>
[[nodiscard]] RequestHandler forwardingTo(std::shared_ptr<Target> target) {
  return [target = std::move(target)](DeckRequest request, std::chrono::steady_clock::time_point deadline) {
    return [](std::shared_ptr<Target> held, DeckRequest request,
              std::chrono::steady_clock::time_point deadline) -> asio::awaitable<DeckReply> {
      co_return co_await held->handle(std::move(request), deadline);
    }(target, std::move(request), deadline);
  };
}

[[nodiscard]] TcpListener::ConnectionHandler connectionHandler(
    std::shared_ptr<const net::TabletKeys> keys, RequestHandler handler,
    std::shared_ptr<const ContactObserver> observer, std::shared_ptr<net::RequestsInFlight> inFlight);

}  // namespace quillmote
