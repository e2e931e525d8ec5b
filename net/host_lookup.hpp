#pragma once
// Host-name lookups bounded by a deadline. The system's resolver cannot be interrupted (a `.local` name of a
// machine that is away blocks for as long as it likes), so it runs on a thread of its own and the caller
// stops waiting for it at the deadline; a lookup that answers later is dropped without touching the caller.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace quillmote::net {

// What a host name stands for: the addresses to try in order, or the resolver's error.
struct HostAddresses {
  std::error_code error;
  std::vector<asio::ip::tcp::endpoint> endpoints;
};

// Looks a host name up, blocking as long as it needs. Called on a thread of its own.
using HostLookup = std::function<HostAddresses(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo, through Asio's error codes).
[[nodiscard]] HostAddresses lookUpHost(const std::string& host, std::uint16_t port);

// The addresses of host: an IP address at once, a name through lookup. Throws asio::system_error with the
// lookup's error, or with operation_aborted when the deadline passes first. Call from a serial executor (a
// strand or a single-threaded context), which must outlive the call.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> lookUpBy(std::chrono::steady_clock::time_point deadline,
                                                               const std::string& host, std::uint16_t port,
                                                               const HostLookup& lookup);

}  // namespace quillmote::net
