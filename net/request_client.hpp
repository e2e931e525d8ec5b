#pragma once
// The tablet's side of one exchange, for any peer that drives a running companion.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "net/host_lookup.hpp"
#include "wire/bytes.hpp"
#include "wire/deck_records.hpp"

namespace quillmote::net {

// Connects (TCP no-delay), takes the challenge, sends the sealed request and returns the opened reply, all
// within 4.0 s, the host name's lookup included. Throws asio::system_error for network failures (the limit
// passing is operation_aborted), WireError otherwise, the JSON library's exception for a reply that does not
// decode. The connection is closed on every path, and the call returns the moment the exchange ends.
asio::awaitable<DeckReply> sendRequest(std::string host, PairingKey key, DeckRequest request,
                                       std::uint16_t port);

inline constexpr double requestLimitSeconds = 4.0;

// The same with another limit for the whole call and another lookup (tests).
asio::awaitable<DeckReply> sendRequest(std::string host, PairingKey key, DeckRequest request,
                                       std::uint16_t port, double limitSeconds,
                                       HostLookup lookup = lookUpHost);

}  // namespace quillmote::net
