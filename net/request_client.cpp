// The tablet's side of one exchange.
#include "net/request_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "net/as_tuple.hpp"
#include "net/connection_io.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::net {

namespace {

using asio::ip::tcp;

// Opens the first endpoint that accepts, with no-delay set before the handshake. The timeout may close the
// socket between attempts; a closed socket must not be reopened behind its back.
asio::awaitable<void> connectAny(tcp::socket& connection, const std::vector<tcp::endpoint>& endpoints,
                                 const Timeout& limiter) {
  constexpr auto checked = as_tuple(asio::use_awaitable);
  std::error_code last = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    if (limiter.fired()) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    std::error_code error;
    connection.close(error);
    connection.open(endpoint.protocol(), error);
    if (!error) {
      connection.set_option(tcp::no_delay(true), error);
    }
    if (!error) {
      std::tie(error) = co_await connection.async_connect(endpoint, checked);
    }
    if (!error) {
      co_return;
    }
    last = error;
  }
  throw asio::system_error(last);
}

asio::awaitable<DeckReply> call(std::string host, SharedKey key, DeckRequest request, std::uint16_t port,
                                double limit, HostLookup lookup) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
  tcp::socket connection(executor);
  // Armed first, so the limit covers the lookup and the connect as well.
  Timeout limiter = timeout(connection, limit);
  try {
    const auto endpoints = co_await lookUpBy(deadline, host, port, lookup);
    co_await connectAny(connection, endpoints, limiter);

    const Bytes challenge = co_await readFrame(connection);
    if (challenge.size() != challengeSize) {
      throw WireError(WireError::invalid);
    }
    co_await send(Wire::seal(request, *key, challenge, SealDirection::request), connection);
    const Bytes sealed = co_await readFrame(connection);
    DeckReply reply = Wire::open<DeckReply>(sealed, *key, challenge, SealDirection::reply);
    limiter.cancel();
    std::error_code ignored;
    connection.close(ignored);
    co_return reply;
  } catch (...) {
    limiter.cancel();
    std::error_code ignored;
    connection.close(ignored);
    // Whatever the closed socket made the pending step fail with, the call ran out of time.
    if (limiter.fired()) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    throw;
  }
}

}  // namespace

asio::awaitable<DeckReply> sendRequest(std::string host, PairingKey key, DeckRequest request,
                                       std::uint16_t port) {
  return sendRequest(std::move(host), key, std::move(request), port, requestLimitSeconds);
}

asio::awaitable<DeckReply> sendRequest(std::string host, PairingKey key, DeckRequest request,
                                       std::uint16_t port, double limitSeconds, HostLookup lookup) {
  SharedKey shared = shareKey(key);  // this frame's copy is wiped
  // The call runs on a strand of its own, which the timeout shares, whatever executor the caller is on.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand,
      call(std::move(host), std::move(shared), std::move(request), port, limitSeconds, std::move(lookup)),
      asio::use_awaitable);
}

}  // namespace quillmote::net
