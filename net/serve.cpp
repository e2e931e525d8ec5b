// The companion's side of one exchange.
#include "net/serve.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "net/connection_io.hpp"
#include "net/runtime.hpp"
#include "wire/random.hpp"
#include "wire/seal.hpp"

namespace quillmote::Wire {

namespace {

using asio::ip::tcp;

// Whether everything the executor runs is already one after the other: a strand, or an io_context that
// promised Asio to be run by a single thread (concurrency hint 1, as every runtime shard is).
bool isSerial(const asio::any_io_executor& executor) {
  return singleThreadedContext(executor) != nullptr ||
         executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

// The socket moved to a strand of its own, so that the timeout and the exchange never touch it at once.
tcp::socket onOwnStrand(tcp::socket connection) {
  tcp::socket own(asio::make_strand(connection.get_executor()));
  std::error_code error;
  const auto local = connection.local_endpoint(error);
  if (!error) {
    try {
      own.assign(local.protocol(), connection.release());
    } catch (const std::exception&) {
      connection.close(error);
    }
  }
  return own;
}

asio::awaitable<void> exchange(tcp::socket connection, SharedKey key, RequestHandler handler, double limit) {
  // Armed before anything else: the limit covers the whole exchange, the handler's work included, and ends
  // in closing the connection, never in cancelling the handler.
  Timeout limiter = timeout(connection, limit);
  try {
    const auto challenge = randomBytes();
    co_await send(challenge, connection);
    const Bytes sealed = co_await readFrame(connection);
    DeckRequest request = open<DeckRequest>(sealed, *key, challenge, SealDirection::request);
    const DeckReply reply = co_await handler(std::move(request));
    co_await send(seal(reply, *key, challenge, SealDirection::reply), connection);
  } catch (...) {
    // Every failure ends the same way for the peer: the connection closes without a word.
  }
  // Closed the moment the reply is out. Measured under load: any delay between the last write and the close
  // (while the tablet reads the reply and closes its own side) brought retransmitted FINs and stalls of
  // milliseconds for later connections.
  std::error_code ignored;
  connection.close(ignored);
  limiter.cancel();
}

}  // namespace

asio::awaitable<void> serve(tcp::socket connection, SharedKey key, RequestHandler handler) {
  return serve(std::move(connection), std::move(key), std::move(handler), exchangeLimitSeconds);
}

asio::awaitable<void> serve(tcp::socket connection, SharedKey key, RequestHandler handler,
                            double limitSeconds) {
  // Not a coroutine itself: when the socket is on a serial executor already (the caller spawns serve there,
  // as the companion does), the exchange is the whole task, and a connection that only waits holds one frame
  // fewer. Otherwise the exchange moves to a strand of its own.
  if (isSerial(connection.get_executor())) {
    return exchange(std::move(connection), std::move(key), std::move(handler), limitSeconds);
  }
  tcp::socket own = onOwnStrand(std::move(connection));
  const auto executor = own.get_executor();
  return asio::co_spawn(executor, exchange(std::move(own), std::move(key), std::move(handler), limitSeconds),
                        asio::use_awaitable);
}

}  // namespace quillmote::Wire
