#pragma once
// A request's deadline: the moment its connection's limit closes it, after which nothing may be carried out
// for it any more (the tablet has already been told the companion closed the connection). Work that acts
// on the desktop checks it right before the act.

#include <chrono>

namespace quillmote {

using Deadline = std::chrono::steady_clock::time_point;

// For work that no connection waits for (tests, diagnostics).
inline constexpr Deadline noDeadline = Deadline::max();

[[nodiscard]] inline bool hasPassed(Deadline deadline) {
  return deadline != noDeadline && std::chrono::steady_clock::now() >= deadline;
}

}  // namespace quillmote
