// Resolve only acts on keys while it is the active application, so the path waits (briefly) for it to come
// to the front before anything is posted.
#include "backend/key_path.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "backend/reply_texts.hpp"

namespace quillmote {
namespace {

constexpr int maxPauses = 10;

asio::awaitable<void> pauseFor(asio::steady_timer& timer, std::chrono::nanoseconds length) {
  timer.expires_after(length);
  // A pause cut short (cancellation, timer failure) still counts as one of the ten.
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<std::optional<ResolveApp>> activateResolve(ResolveApps& apps,
                                                           std::chrono::nanoseconds pause) {
  const std::optional<ResolveApp> app = apps.first();
  if (!app) co_return std::nullopt;
  if (apps.isActive(*app)) co_return app;

  apps.activate(*app);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (int i = 0; i < maxPauses; ++i) {
    if (apps.isActive(*app)) break;
    co_await pauseFor(timer, pause);
  }
  if (apps.isActive(*app)) co_return app;
  co_return std::nullopt;
}

asio::awaitable<DeckReply> postShortcut(ResolvePlatform platform, std::chrono::nanoseconds pause,
                                        std::uint16_t keyCode, std::uint64_t flags) {
  DeckReply reply = co_await postKeys(platform, pause, keyCode, flags, 1);
  co_return reply;
}

asio::awaitable<DeckReply> postKeys(ResolvePlatform platform, std::chrono::nanoseconds pause,
                                    std::uint16_t keyCode, std::uint64_t flags, unsigned presses) {
  if (!platform.trust.isTrusted()) {
    co_return DeckReply{.ok = false, .message = replyText::allowAccessibility, .keyboard = false};
  }
  const std::optional<ResolveApp> app = co_await activateResolve(platform.apps, pause);
  if (!app) {
    co_return DeckReply{.ok = false, .message = replyText::bringResolveToFront, .keyboard = true};
  }
  const KeyPostOutcome outcome = presses == 0   ? KeyPostOutcome::posted
                                 : presses == 1 ? platform.keys.post(*app, keyCode, flags)
                                                : platform.keys.postRepeated(*app, keyCode, flags, presses);
  switch (outcome) {
    case KeyPostOutcome::posted:
      co_return DeckReply{.ok = true, .message = "", .keyboard = true};
    case KeyPostOutcome::couldNotCreate:
      break;
  }
  co_return DeckReply{.ok = false, .message = replyText::keyNotCreated};
}

}  // namespace quillmote
