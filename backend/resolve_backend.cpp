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
#include <optional>
#include <string_view>

#include "backend/desktop_thread.hpp"
#include "backend/key_path.hpp"
#include "backend/keys_without_scripting.hpp"
#include "backend/menu_path.hpp"
#include "backend/reply_texts.hpp"
#include "backend/script_queue.hpp"

namespace quillmote {
namespace {

constexpr std::array<std::string_view, 5> scriptActions{"status", "cut", "edit", "color", "jog"};

// Runs on the script thread while the request's dispatch waits for it, which keeps the references valid. It
// must not own the backend: the backend joins that thread when it goes.
asio::awaitable<ScriptAnswer> scriptWork(ScriptQueue& scripts, const DeckRequest& request) {
  co_return scripts.run(request.action, request.value);
}

}  // namespace

struct ResolveBackend::State {
  State(ResolvePlatform services, ScriptLocation location, std::chrono::nanoseconds length,
        std::chrono::nanoseconds idleLimit)
      : platform(services), pause(length), scripts(std::move(location), idleLimit) {}

  ResolvePlatform platform;
  std::chrono::nanoseconds pause;
  ShortcutTable shortcuts = makeShortcuts();
  // Its thread starts on the first scripted request and is joined when the backend goes; one thread, so
  // scripts run strictly in the order they were handed over.
  ScriptQueue scripts;
  // On the desktop thread: who hears of Resolve on the bus, and what it heard last.
  std::function<void(pid_t, bool)> busObserver;
  std::optional<BusSighting> lastSighting;
  // Last, so that it goes first: work still queued there refers to the members above.
  DesktopThread desktop;

  // On the desktop thread. The request lives in handle()'s frame, which waits for this to finish; passing it
  // by reference also keeps clear of g++ 12's broken copies of aggregate arguments into coroutine frames.
  asio::awaitable<DeckReply> dispatch(const DeckRequest& request);
};

asio::awaitable<DeckReply> ResolveBackend::State::dispatch(const DeckRequest& request) {
  const auto shortcut = shortcuts.find(request.action);
  if (shortcut != shortcuts.end()) {
    DeckReply reply = co_await postKeys(platform, pause, shortcut->second.keyCode, shortcut->second.flags, 1);
    co_return reply;
  }
  if (request.action == "ripple") {
    co_return pressRippleOverwrite(platform, [this](BusSighting sighting) {
      if (!busObserver || lastSighting == sighting) return;
      lastSighting = sighting;
      busObserver(sighting.pid, sighting.onBus);
    });
  }
  if (std::find(scriptActions.begin(), scriptActions.end(), request.action) != scriptActions.end()) {
    // Handed to the script thread in arrival order; back here once it is answered.
    ScriptAnswer answer =
        co_await asio::co_spawn(scripts.executor(), scriptWork(scripts, request), asio::use_awaitable);
    // Decided afresh each time, so that scripting turned on in Resolve counts from the next request.
    if (answer.noScripting) {
      if (const std::optional<KeyBurst> keys = keysWithoutScripting(request)) {
        DeckReply reply = co_await postKeys(platform, pause, keys->keyCode, keys->flags, keys->presses);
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
                               std::chrono::nanoseconds scriptIdleLimit)
    : state_(std::make_shared<State>(platform, std::move(script), activationPauseLength, scriptIdleLimit)) {}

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

void ResolveBackend::endScriptProcess() {
  state_->scripts.endProcess();
}

const ShortcutTable& ResolveBackend::shortcuts() const {
  return state_->shortcuts;
}

std::thread::id ResolveBackend::desktopThread() const {
  return state_->desktop.id();
}

asio::awaitable<DeckReply> ResolveBackend::handle(DeckRequest request) {
  // The frame keeps the backend alive until the reply is back; the work on the desktop thread holds only
  // references into it. The reply comes back on this coroutine's own executor.
  const std::shared_ptr<State> state = state_;
  DeckReply reply =
      co_await asio::co_spawn(state->desktop.executor(), state->dispatch(request), asio::use_awaitable);
  co_return reply;
}

}  // namespace quillmote
