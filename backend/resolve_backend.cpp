// Dispatch: the key table first, then the menu press, then the scripted actions; anything else is refused
// before any outside service is touched. Scripts block, so they run on a thread of their own and the strand
// stays free for key and menu requests meanwhile.
#include "backend/resolve_backend.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <string_view>

#include "backend/key_path.hpp"
#include "backend/menu_path.hpp"
#include "backend/script_bridge.hpp"

namespace quillmote {
namespace {

constexpr std::array<std::string_view, 5> scriptActions{"status", "cut", "edit", "color", "jog"};

// Runs on the script thread while the request's dispatch waits for it, which keeps the references valid. It
// must not own the backend: the backend joins that thread when it goes.
asio::awaitable<DeckReply> scriptWork(const ScriptLocation& location, AccessibilityTrust& trust,
                                      const DeckRequest& request) {
  co_return runScript(location, trust, request.action, request.value);
}

}  // namespace

struct ResolveBackend::State {
  State(asio::any_io_executor ex, ResolvePlatform services, ScriptLocation location,
        std::chrono::nanoseconds length)
      : executor(ex),
        strand(asio::make_strand(ex)),
        platform(services),
        script(std::move(location)),
        pause(length) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  ResolvePlatform platform;
  ScriptLocation script;
  std::chrono::nanoseconds pause;
  ShortcutTable shortcuts = makeShortcuts();
  // Made on the first scripted request (on the strand) and joined when the backend goes; one thread, so
  // scripts run strictly in the order they were handed over.
  std::unique_ptr<asio::thread_pool> scriptQueue;

  // The request lives in handle()'s frame, which waits for these to finish; passing it on by reference also
  // keeps clear of g++ 12's broken copies of aggregate arguments into coroutine frames.
  asio::awaitable<DeckReply> dispatch(const DeckRequest& request);
  asio::awaitable<DeckReply> runScripted(const DeckRequest& request);
};

asio::awaitable<DeckReply> ResolveBackend::State::dispatch(const DeckRequest& request) {
  const auto shortcut = shortcuts.find(request.action);
  if (shortcut != shortcuts.end()) {
    DeckReply reply =
        co_await postShortcut(platform, pause, shortcut->second.keyCode, shortcut->second.flags);
    co_return reply;
  }
  if (request.action == "ripple") co_return pressRippleOverwrite(platform);
  if (std::find(scriptActions.begin(), scriptActions.end(), request.action) != scriptActions.end()) {
    DeckReply reply = co_await runScripted(request);
    co_return reply;
  }
  co_return DeckReply{.ok = false, .message = "This command is unavailable."};
}

asio::awaitable<DeckReply> ResolveBackend::State::runScripted(const DeckRequest& request) {
  if (!scriptQueue) scriptQueue = std::make_unique<asio::thread_pool>(1);
  // Resumes on the strand once the script has ended.
  DeckReply reply = co_await asio::co_spawn(scriptQueue->get_executor(),
                                            scriptWork(script, platform.trust, request), asio::use_awaitable);
  co_return reply;
}

ResolveBackend::ResolveBackend(asio::any_io_executor executor, ResolvePlatform platform,
                               ScriptLocation script, std::chrono::nanoseconds activationPauseLength)
    : state_(
          std::make_shared<State>(std::move(executor), platform, std::move(script), activationPauseLength)) {}

ResolveBackend::~ResolveBackend() = default;

const ShortcutTable& ResolveBackend::shortcuts() const {
  return state_->shortcuts;
}

asio::awaitable<DeckReply> ResolveBackend::handle(DeckRequest request) {
  const std::shared_ptr<State> state = state_;
  DeckReply reply = co_await asio::co_spawn(state->strand, state->dispatch(request), asio::use_awaitable);
  // The caller would otherwise go on running on the strand, serialising its own work behind the backend.
  co_await asio::post(state->executor, asio::use_awaitable);
  co_return reply;
}

}  // namespace quillmote
