// See deadline_queue.hpp. The queue lives in a service of the execution context; its core (the list and the
// timer) is shared with every entry, so that an entry cancelled while the context shuts down still finds it.
#include "net/deadline_queue.hpp"

#include <asio/dispatch.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmote::DeadlineQueue {

namespace {
struct Core;
}

class Entry : public std::enable_shared_from_this<Entry> {
 public:
  Entry(std::shared_ptr<Core> core, Clock::time_point deadline, asio::any_io_executor executor,
        std::function<void()> action)
      : core(std::move(core)), deadline(deadline), executor(std::move(executor)), action(std::move(action)) {}

  void run() {
    asio::dispatch(executor, [self = shared_from_this()] { self->action(); });
  }

  const std::shared_ptr<Core> core;
  const Clock::time_point deadline;
  const asio::any_io_executor executor;
  const std::function<void()> action;
  // Guarded by the core's mutex.
  bool waiting = false;
  std::list<std::shared_ptr<Entry>>::iterator position{};
};

namespace {

struct Core {
  std::mutex mutex;
  std::list<std::shared_ptr<Entry>> entries;  // by deadline, earliest first
  std::optional<asio::steady_timer> timer;    // made with the first entry's executor
  std::optional<Clock::time_point> armedFor;  // when the timer goes off next; empty while it is idle
  bool closed = false;                        // the context is shutting down: nothing goes off any more
};

void expire(const std::shared_ptr<Core>& core);

// Under the core's mutex.
void setTimer(const std::shared_ptr<Core>& core, Clock::time_point when) {
  core->armedFor = when;
  core->timer->expires_at(when);
  core->timer->async_wait([weak = std::weak_ptr<Core>(core)](std::error_code error) {
    if (error) return;  // cancelled to be set earlier, or the context is going
    if (auto alive = weak.lock()) expire(alive);
  });
}

// Takes every entry whose deadline has passed off the queue, runs their actions and sets the timer for the
// next one.
void expire(const std::shared_ptr<Core>& core) {
  std::vector<std::shared_ptr<Entry>> due;
  {
    const std::lock_guard lock(core->mutex);
    core->armedFor.reset();
    if (core->closed) return;
    const auto now = Clock::now();
    while (!core->entries.empty() && core->entries.front()->deadline <= now) {
      due.push_back(std::move(core->entries.front()));
      core->entries.pop_front();
      due.back()->waiting = false;
    }
    if (!core->entries.empty()) setTimer(core, core->entries.front()->deadline);
  }
  for (const auto& entry : due) entry->run();
}

class Service final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Service(asio::execution_context& context)
      : asio::execution_context::service(context), core(std::make_shared<Core>()) {}

  // Entries may outlive the context; the timer may not.
  void shutdown() override {
    const std::lock_guard lock(core->mutex);
    core->closed = true;
    for (const auto& entry : core->entries) entry->waiting = false;
    core->entries.clear();
    core->timer.reset();
    core->armedFor.reset();
  }

  const std::shared_ptr<Core> core;
};

}  // namespace

std::shared_ptr<Entry> arm(const asio::any_io_executor& executor, Clock::time_point deadline,
                           std::function<void()> action) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<Service>(context)) {
    // The timers' own service first, so that it shuts down after this one, which still uses its timer then.
    const asio::steady_timer first(executor);
  }
  const std::shared_ptr<Core> core = asio::use_service<Service>(context).core;
  auto entry = std::make_shared<Entry>(core, deadline, executor, std::move(action));
  const std::lock_guard lock(core->mutex);
  if (core->closed) return entry;  // the context runs nothing more
  // From the back: deadlines almost always come in order.
  auto place = core->entries.end();
  while (place != core->entries.begin() && (*std::prev(place))->deadline > deadline) --place;
  entry->position = core->entries.insert(place, entry);
  entry->waiting = true;
  if (!core->timer) core->timer.emplace(executor);
  if (!core->armedFor) {
    setTimer(core, core->entries.front()->deadline);
  } else if (deadline < *core->armedFor) {
    core->timer->cancel();  // that wait ends with an error and does nothing
    setTimer(core, deadline);
  }
  return entry;
}

bool cancel(Entry& entry) noexcept {
  const std::lock_guard lock(entry.core->mutex);
  if (!entry.waiting) return false;
  entry.waiting = false;
  Core& core = *entry.core;
  core.entries.erase(entry.position);  // the queue's reference; the caller still holds one
  // Nothing left to wait for: the timer stops too, so the context has no work left on its account (a client
  // whose one exchange is over returns from run() at once instead of at the deadline).
  if (core.entries.empty() && core.armedFor) {
    core.armedFor.reset();
    core.timer->cancel();
  }
  return true;
}

}  // namespace quillmote::DeadlineQueue
