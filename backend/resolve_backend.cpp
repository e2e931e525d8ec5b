// Dispatch: the key table first, then the menu press, then the scripted actions; anything else is refused
// before any outside service is touched. The actor is a lock, not a thread: the request that holds it runs on
// its own connection's thread, so an uncontended request never waits for another thread to wake. Scripts
// block, so they run on a thread of their own and the actor stays free for key and menu requests meanwhile.
#include "backend/resolve_backend.hpp"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string_view>

#include "backend/actor_lock.hpp"
#include "backend/key_path.hpp"
#include "backend/menu_path.hpp"
#include "backend/reply_texts.hpp"
#include "backend/script_queue.hpp"

namespace quillmote {
namespace {

constexpr std::array<std::string_view, 5> scriptActions{"status", "cut", "edit", "color", "jog"};

// Runs on the script thread while the request's dispatch waits for it, which keeps the references valid. It
// must not own the backend: the backend joins that thread when it goes.
asio::awaitable<DeckReply> scriptWork(ScriptQueue& scripts, const DeckRequest& request) {
  co_return scripts.run(request.action, request.value);
}

}  // namespace

struct ResolveBackend::State {
  State(ResolvePlatform services, ScriptLocation location, std::chrono::nanoseconds length,
        std::chrono::nanoseconds idleLimit)
      : platform(services), pause(length), scripts(std::move(location), services.trust, idleLimit) {}

  ActorLock actor;
  ResolvePlatform platform;
  std::chrono::nanoseconds pause;
  ShortcutTable shortcuts = makeShortcuts();
  // Its thread starts on the first scripted request and is joined when the backend goes; one thread, so
  // scripts run strictly in the order they were handed over.
  ScriptQueue scripts;

  // The request lives in handle()'s frame, which waits for these to finish; passing it on by reference also
  // keeps clear of g++ 12's broken copies of aggregate arguments into coroutine frames.
  asio::awaitable<DeckReply> dispatch(const DeckRequest& request, ActorLock::Guard& held);
};

asio::awaitable<DeckReply> ResolveBackend::State::dispatch(const DeckRequest& request,
                                                           ActorLock::Guard& held) {
  const auto shortcut = shortcuts.find(request.action);
  if (shortcut != shortcuts.end()) {
    DeckReply reply =
        co_await postShortcut(platform, pause, held, shortcut->second.keyCode, shortcut->second.flags);
    co_return reply;
  }
  if (request.action == "ripple") co_return pressRippleOverwrite(platform);
  if (std::find(scriptActions.begin(), scriptActions.end(), request.action) != scriptActions.end()) {
    // Handed to the script thread in arrival order; the actor is free while the script runs.
    DeckReply reply = co_await held.unlockedWhile(scripts.executor(), scriptWork(scripts, request));
    co_return reply;
  }
  co_return DeckReply{.ok = false, .message = replyText::unknownAction};
}

ResolveBackend::ResolveBackend(ResolvePlatform platform, ScriptLocation script,
                               std::chrono::nanoseconds activationPauseLength,
                               std::chrono::nanoseconds scriptIdleLimit)
    : state_(std::make_shared<State>(platform, std::move(script), activationPauseLength, scriptIdleLimit)) {}

ResolveBackend::~ResolveBackend() = default;

void ResolveBackend::endScriptProcess() {
  state_->scripts.endProcess();
}

const ShortcutTable& ResolveBackend::shortcuts() const {
  return state_->shortcuts;
}

asio::awaitable<DeckReply> ResolveBackend::handle(DeckRequest request) {
  const std::shared_ptr<State> state = state_;
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  DeckReply reply;
  bool away = false;
  {
    ActorLock::Guard held = co_await state->actor.lock();
    reply = co_await state->dispatch(request, held);
    away = held.awayFromHome();
  }  // gives the actor up: the next request in line may run right here, before this one goes on
  if (away) co_await asio::post(home, asio::use_awaitable);
  co_return reply;
}

}  // namespace quillmote
