#pragma once
// The deadlines of one execution context's connections, behind one steady_timer. Every exchange of a companion
// has the same limit, so deadlines arrive in order: arming one is a push at the back, cancelling it an unlink,
// and the timer is only set again when it goes off (or for a deadline earlier than all others), not once per
// connection. Safe from any thread; an expired deadline's action runs through the executor it was armed with.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace quillmote::DeadlineQueue {

using Clock = std::chrono::steady_clock;

class Entry;  // one armed deadline

// Arms a deadline on the queue of executor's execution context: action runs once, through executor, when the
// deadline passes before cancel(). Hold the entry while it may still go off.
[[nodiscard]] std::shared_ptr<Entry> arm(const asio::any_io_executor& executor, Clock::time_point deadline,
                                         std::function<void()> action);

// Takes the entry off its queue when it is still waiting there, and says whether it was. An entry already
// taken off goes on to run its action, which its owner must then ignore.
bool cancel(Entry& entry) noexcept;

}  // namespace quillmote::DeadlineQueue
