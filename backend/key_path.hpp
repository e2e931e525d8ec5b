#pragma once
// The key-press path: bring Resolve to the front, then post one key press (or a burst of them) to it.
// Runs on the desktop thread; the pauses are timers there, so other requests run meanwhile.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/resolve_platform.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

// The running Resolve once it reports itself active, asking it to come to the front and waiting at most
// ten pauses of the given length; nothing when it does not run or stays in the background.
[[nodiscard]] asio::awaitable<std::optional<ResolveApp>> activateResolve(ResolveApps& apps,
                                                                         std::chrono::nanoseconds pause);

// The whole key path with every reply of its table.
[[nodiscard]] asio::awaitable<DeckReply> postShortcut(ResolvePlatform platform,
                                                      std::chrono::nanoseconds pause, std::uint16_t keyCode,
                                                      std::uint64_t flags);

// The same for presses presses of one key, sent back to back with no suspension between them, so that no
// other request's keys come in between. With 0 presses nothing is posted and the reply is that of a posted
// key, once Resolve is in front.
[[nodiscard]] asio::awaitable<DeckReply> postKeys(ResolvePlatform platform, std::chrono::nanoseconds pause,
                                                  std::uint16_t keyCode, std::uint64_t flags,
                                                  unsigned presses);

}  // namespace quillmote
