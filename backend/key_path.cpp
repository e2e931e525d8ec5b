// Resolve only acts on keys while it is the active application, so the path waits (briefly) for it to come
// to the front before anything is posted.
#include "backend/key_path.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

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

asio::awaitable<bool> bringToFront(ResolveApps& apps, const ResolveApp& app, std::chrono::nanoseconds pause) {
  apps.activate(app);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (int i = 0; i < maxPauses; ++i) {
    if (apps.isActive(app)) break;
    co_await pauseFor(timer, pause);
  }
  co_return apps.isActive(app);
}

asio::awaitable<DeckReply> postKeys(ResolvePlatform platform, std::chrono::nanoseconds pause, KeyChord key,
                                    unsigned presses, const RequestDeadline& deadline) {
  // Resolve is looked for while the accessibility switch's answer is on its way: looking changes nothing,
  // and nothing is done with what was found unless access is granted.
  const std::unique_ptr<PendingTrust> trust = platform.trust.ask();
  std::optional<ResolveApp> app = platform.apps.first();
  bool inFront = app && platform.apps.isActive(*app);
  if (!trust->wait()) {
    co_return DeckReply{.ok = false, .message = replyText::allowAccessibility, .keyboard = false};
  }
  // Nobody waits for a request past its deadline: it raises no window (the tablet heard "closed" already).
  if (deadline.hasPassed()) co_return DeckReply{.ok = false, .message = replyText::keyNotCreated};
  if (app && !inFront) inFront = co_await bringToFront(platform.apps, *app, pause);
  if (!app || !inFront) {
    co_return DeckReply{.ok = false, .message = replyText::bringResolveToFront, .keyboard = true};
  }
  const KeyPostOutcome outcome = presses == 0 ? KeyPostOutcome::posted
                                 : presses == 1
                                     ? platform.keys.post(*app, key, deadline.at())
                                     : platform.keys.postRepeated(*app, key, presses, deadline.at());
  switch (outcome) {
    case KeyPostOutcome::posted:
      co_return DeckReply{.ok = true, .message = "", .keyboard = true};
    case KeyPostOutcome::couldNotCreate:
    case KeyPostOutcome::tooLate:  // its connection is closed: this reply is dropped
      break;
  }
  co_return DeckReply{.ok = false, .message = replyText::keyNotCreated};
}

}  // namespace quillmote
