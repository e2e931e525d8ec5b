// Dispatch: the key table first, then the menu press, then the scripted actions; anything else is refused
// before any outside service is touched. A scripted action the script could not carry out for want of a
// scripting connection (Resolve's free edition) goes on to Resolve's own keys when it has one. The actor is
// the desktop thread: a request is handed there once and comes back once, so the desktop's libraries are only
// ever called from that thread and a slow Resolve never holds up a network thread. Scripts block, so they run
// on a thread of their own and the desktop thread stays free for key and menu requests meanwhile.
#include "backend/resolve_backend.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "backend/key_path.hpp"
#include "backend/keys_file.hpp"
#include "backend/keys_without_scripting.hpp"
#include "backend/menu_path.hpp"
#include "backend/reply_texts.hpp"
#include "backend/script_queue.hpp"
#include "net/executor_thread.hpp"

namespace quillmote {
namespace {

constexpr std::array<std::string_view, 5> scriptActions{"status", "cut", "edit", "color", "jog"};

// Runs on the script thread while the request's dispatch waits for it, which keeps the references valid. It
// must not own the backend: the backend joins that thread when it goes.
asio::awaitable<ScriptAnswer> scriptWork(ScriptQueue& scripts, const DeckRequest& request,
                                         const RequestDeadline& deadline) {
  co_return scripts.run(request.action, request.value, deadline);
}

}  // namespace

struct ResolveBackend::State {
  State(ResolvePlatform services, ScriptLocation location, std::chrono::nanoseconds length,
        std::chrono::nanoseconds idleLimit, std::filesystem::path keysPath)
      : platform(services),
        pause(length),
        keys(std::move(keysPath)),
        scripts(std::move(location), idleLimit) {}

  ResolvePlatform platform;
  std::chrono::nanoseconds pause;
  ShortcutTable shortcuts = makeShortcuts();
  // Read on the desktop thread before each key command.
  KeysFile keys;
  // Its thread starts on the first scripted request and is joined when the backend goes; one thread, so
  // scripts run strictly in the order they were handed over.
  ScriptQueue scripts;
  // The deadlines of the requests under way, for bringDeadlinesForward.
  std::mutex liveMutex;
  std::set<RequestDeadline*> live;
  // On the desktop thread: who hears of Resolve on the bus, and what it heard last.
  std::function<void(pid_t, bool)> busObserver;
  std::optional<BusSighting> lastSighting;
  // Last, so that it goes first: work still queued there refers to the members above.
  // The desktop thread: every call into the desktop (X11, AT-SPI, the session bus) runs there, so the
  // platform services can keep their connections and the network threads never wait for Resolve.
  ExecutorThread desktop;

  // The desktop thread ends first, then the script thread, which may be about to hand an answer back to the
  // desktop thread's context: that context must still be there when it does. Then the members go, the
  // desktop thread's (with the work it dropped, which refers to the members above) first.
  ~State() {
    desktop.stop();
    desktop.join();
    scripts.stopThread();
  }

  // On the desktop thread. The request lives in handle()'s frame, which waits for this to finish; passing it
  // by reference also keeps clear of g++ 12's broken copies of aggregate arguments into coroutine frames.
  asio::awaitable<DeckReply> dispatch(const DeckRequest& request, const RequestDeadline& deadline);
};

asio::awaitable<DeckReply> ResolveBackend::State::dispatch(const DeckRequest& request,
                                                           const RequestDeadline& deadline) {
  if (shortcuts.contains(request.action)) {
    // The shortcut's key as keys.conf has it now (Resolve's default key when it names none).
    DeckReply reply = co_await postKeys(platform, pause, keys.current().keyOf(request.action), 1, deadline);
    co_return reply;
  }
  if (request.action == "ripple") {
    co_return pressRippleOverwrite(platform, deadline, [this](BusSighting sighting) {
      if (!busObserver || lastSighting == sighting) return;
      lastSighting = sighting;
      busObserver(sighting.pid, sighting.onBus);
    });
  }
  if (std::find(scriptActions.begin(), scriptActions.end(), request.action) != scriptActions.end()) {
    // Handed to the script thread in arrival order; back here once it is answered.
    ScriptAnswer answer = co_await asio::co_spawn(scripts.executor(), scriptWork(scripts, request, deadline),
                                                  asio::use_awaitable);
    // Decided afresh each time, so that scripting turned on in Resolve counts from the next request.
    if (answer.noScripting) {
      if (const std::optional<KeyBurst> burst = keysWithoutScripting(request, keys.current())) {
        DeckReply reply = co_await postKeys(platform, pause, burst->key, burst->presses, deadline);
        co_return reply;
      }
    }
    if (answer.fromScript) answer.reply.keyboard = platform.trust.isTrusted();
    co_return std::move(answer.reply);
  }
  co_return DeckReply{.ok = false, .message = replyText::unknownAction};
}

ResolveBackend::ResolveBackend(ResolvePlatform platform, ScriptLocation script,
                               std::chrono::nanoseconds activationPauseLength,
                               std::chrono::nanoseconds scriptIdleLimit, std::filesystem::path keysFile)
    : state_(std::make_shared<State>(platform, std::move(script), activationPauseLength, scriptIdleLimit,
                                     std::move(keysFile))) {}

ResolveBackend::~ResolveBackend() = default;

// Posted work holds the state by pointer: the desktop thread goes first when the state does, dropping what
// has not run, so the state outlives every piece of work that runs there.
void ResolveBackend::observeBus(std::function<void(pid_t, bool)> observer) {
  asio::post(state_->desktop.executor(), [state = state_.get(), observer = std::move(observer)]() mutable {
    state->busObserver = std::move(observer);
    state->lastSighting.reset();
  });
}

// Only with access on: there is nothing to publish otherwise, and a companion outside a desktop, or in one
// whose switch is off, then never loads the desktop's libraries for it.
void ResolveBackend::prepareDesktop() {
  asio::post(state_->desktop.executor(), [state = state_.get()] {
    if (state->platform.trust.isTrusted()) state->platform.apps.prepareDesktop();
  });
}

void ResolveBackend::askTrust(std::function<void(bool)> told) {
  asio::post(state_->desktop.executor(),
             [state = state_.get(), told = std::move(told)] { told(state->platform.trust.isTrusted()); });
}

void ResolveBackend::requestTrust(std::function<void(bool)> told) {
  asio::post(state_->desktop.executor(), [state = state_.get(), told = std::move(told)] {
    const bool trusted = state->platform.trust.requestTrust();
    if (trusted) state->platform.apps.prepareDesktop();
    told(trusted);
  });
}

void ResolveBackend::endScriptProcess() {
  state_->scripts.endProcess();
}

const ShortcutTable& ResolveBackend::shortcuts() const {
  return state_->shortcuts;
}

std::thread::id ResolveBackend::desktopThread() const {
  return state_->desktop.id();
}

void ResolveBackend::bringDeadlinesForward(Deadline to) {
  const std::lock_guard lock(state_->liveMutex);
  for (RequestDeadline* deadline : state_->live) deadline->bringForward(to);
}

namespace {

// A request's deadline among those under way while it lives.
class LiveDeadline {
 public:
  LiveDeadline(std::mutex& mutex, std::set<RequestDeadline*>& live, Deadline at)
      : mutex_(mutex), live_(live), deadline_(at) {
    const std::lock_guard lock(mutex_);
    live_.insert(&deadline_);
  }
  ~LiveDeadline() {
    const std::lock_guard lock(mutex_);
    live_.erase(&deadline_);
  }
  LiveDeadline(const LiveDeadline&) = delete;
  LiveDeadline& operator=(const LiveDeadline&) = delete;
  [[nodiscard]] const RequestDeadline& deadline() const { return deadline_; }

 private:
  std::mutex& mutex_;
  std::set<RequestDeadline*>& live_;
  RequestDeadline deadline_;
};

}  // namespace

asio::awaitable<DeckReply> ResolveBackend::handle(DeckRequest request, Deadline deadline) {
  // The frame keeps the backend alive until the reply is back; the work on the desktop thread holds only
  // references into it (the request and its deadline). The reply comes back on this coroutine's own executor.
  const std::shared_ptr<State> state = state_;
  const LiveDeadline live(state->liveMutex, state->live, deadline);
  DeckReply reply = co_await asio::co_spawn(state->desktop.executor(),
                                            state->dispatch(request, live.deadline()), asio::use_awaitable);
  co_return reply;
}

}  // namespace quillmote
