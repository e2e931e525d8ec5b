// See host_lookup.hpp. The lookup thread and the waiting call meet in one shared record under a mutex: while
// the call waits, the record holds its executor and the timer it waits on, and the thread wakes it through
// them; once the call has gone (answered or out of time) the record holds neither, and a late answer is
// dropped there, so the thread never touches an executor or a context that may be gone.
#include "net/host_lookup.hpp"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/as_tuple.hpp"

namespace quillmote::net {

namespace {

using asio::ip::tcp;

struct PendingLookup {
  std::mutex mutex;
  std::optional<asio::any_io_executor> caller;  // set while the call waits
  asio::steady_timer* wake = nullptr;           // the call's timer, while it waits
  std::optional<HostAddresses> answer;
};

}  // namespace

HostAddresses lookUpHost(const std::string& host, std::uint16_t port) {
  asio::io_context local(1);
  tcp::resolver resolver(local);
  HostAddresses found;
  const auto results =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, found.error);
  for (const auto& entry : results) found.endpoints.push_back(entry.endpoint());
  return found;
}

asio::awaitable<std::vector<tcp::endpoint>> lookUpBy(std::chrono::steady_clock::time_point deadline,
                                                     const std::string& host, std::uint16_t port,
                                                     const HostLookup& lookup) {
  std::error_code notAnAddress;
  const auto address = asio::ip::make_address(host, notAnAddress);
  if (!notAnAddress) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer wake(executor, deadline);
  auto pending = std::make_shared<PendingLookup>();
  pending->caller = executor;
  pending->wake = &wake;
  std::thread([pending, lookup, host, port] {
    HostAddresses answer = lookup(host, port);
    const std::lock_guard lock(pending->mutex);
    if (!pending->caller) return;  // the call has gone
    pending->answer = std::move(answer);
    asio::post(*pending->caller, [pending] {
      const std::lock_guard lock(pending->mutex);
      if (pending->wake != nullptr) pending->wake->cancel();
    });
  }).detach();

  co_await wake.async_wait(as_tuple(asio::use_awaitable));
  std::optional<HostAddresses> answer;
  {
    const std::lock_guard lock(pending->mutex);
    pending->caller.reset();
    pending->wake = nullptr;
    answer = std::move(pending->answer);
  }
  if (!answer) throw asio::system_error(asio::error::operation_aborted);
  if (answer->error) throw asio::system_error(answer->error);
  co_return std::move(answer->endpoints);
}

}  // namespace quillmote::net
