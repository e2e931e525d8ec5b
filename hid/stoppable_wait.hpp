#pragma once
// The Ripple test's pauses: a wait on the boot-time clock that a stop request ends early.
// Safe from any thread; the stop may be requested from another one.

#include <chrono>
#include <stop_token>

namespace quillmote {

// Waits for duration, counted on the boot-time clock so that the time the machine sleeps counts too (after a
// resume the wait may run up to 200 ms past its end). True when the whole duration passed; false as soon as
// stop is requested, at once when it already was. Signals do not cut it short.
[[nodiscard]] bool waitUnlessStopped(std::chrono::nanoseconds duration, const std::stop_token& stop);

}  // namespace quillmote
