#pragma once
// The key-press path: bring Resolve to the front, then post one key press (or a burst of them) to it.
// Runs on the desktop thread; the pauses are timers there, so other requests run meanwhile.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "backend/request_deadline.hpp"
#include "platform/resolve_platform.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

// Asks Resolve, found in the background, to come to the front, and waits at most ten pauses of the given
// length for it to report itself active; false when it stays in the background.
[[nodiscard]] asio::awaitable<bool> bringToFront(ResolveApps& apps, const ResolveApp& app,
                                                 std::chrono::nanoseconds pause);

// The whole key path with every reply of its table, for presses presses of one key, sent back to back with no
// suspension between them, so that no other request's keys come in between. With 0 presses nothing is posted
// and the reply is that of a posted key, once Resolve is in front. Once the deadline has passed, Resolve is
// not brought to the front and no key is sent (the poster checks it right before its send).
[[nodiscard]] asio::awaitable<DeckReply> postKeys(ResolvePlatform platform, std::chrono::nanoseconds pause,
                                                  KeyChord key, unsigned presses,
                                                  const RequestDeadline& deadline);

}  // namespace quillmote
