#pragma once
// The one serial actor through which every tablet request reaches DaVinci Resolve.
// handle() may be called from any thread at once. Its work runs on the backend's desktop thread, one request
// at a time between suspensions, and it returns on the caller's own executor. Scripts run one at a time on
// the backend's script thread, through one script process kept between them. Never throws: every failure is a
// reply with ok false.

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "backend/script_location.hpp"
#include "backend/shortcuts.hpp"
#include "platform/deadline.hpp"
#include "platform/resolve_platform.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

// The pause between checks while Resolve comes to the front (ten at most).
inline constexpr std::chrono::milliseconds activationPause{80};

// How long the script process is kept with no scripted request.
inline constexpr std::chrono::seconds scriptIdleTime{60};

class ResolveBackend {
 public:
  // activationPauseLength and scriptIdleLimit are test seams; the app keeps the defaults. The script process
  // is started by the first scripted request, never before, and ended scriptIdleLimit after the last one.
  // keysFile is the user's keys.conf (keys_file.hpp), read again before each key command; empty: Resolve's
  // default keys.
  explicit ResolveBackend(ResolvePlatform platform, ScriptLocation script = {},
                          std::chrono::nanoseconds activationPauseLength = activationPause,
                          std::chrono::nanoseconds scriptIdleLimit = scriptIdleTime,
                          std::filesystem::path keysFile = {});
  ~ResolveBackend();
  ResolveBackend(const ResolveBackend&) = delete;
  ResolveBackend& operator=(const ResolveBackend&) = delete;

  // Pass a named request (handle(std::move(request))), never a braced temporary: g++ 12.2 copies an aggregate
  // prvalue argument into a coroutine frame bit for bit, and the string inside is then freed twice.
  // Nothing acts for a request past its deadline (its connection's limit): each step that acts on Resolve
  // checks it right before it acts; a step already acting finishes.
  asio::awaitable<DeckReply> handle(DeckRequest request, Deadline deadline = noDeadline);

  // Brings the deadline of every request under way forward to to (the companion stopped and closed their
  // connections): from then on they act no more. Safe from any thread.
  void bringDeadlinesForward(Deadline to);

  // From now on, observer hears on the desktop thread what "ripple" sees of Resolve on the accessibility bus,
  // each time that changes (see BusSighting). Returns at once.
  void observeBus(std::function<void(pid_t pid, bool onBus)> observer);

  // Readies the desktop for a Resolve started from now on (ResolveApps::prepareDesktop) on the desktop
  // thread, while accessibility access is on; returns at once.
  void prepareDesktop();

  // The trust check, asked on the desktop thread (the only one that asks it): told hears the answer there.
  // Returns at once.
  void askTrust(std::function<void(bool trusted)> told);

  // Switches on what the session allows (AccessibilityTrust::requestTrust) on the desktop thread and, when
  // that gives access, readies the desktop as prepareDesktop() does; told hears the answer there. Returns at
  // once.
  void requestTrust(std::function<void(bool trusted)> told);

  // Ends the kept script process (the companion stopped) once the scripted requests already handed over are
  // answered; returns at once. The next scripted request starts a new one. Destroying the backend ends it
  // too.
  void endScriptProcess();

  // The thirteen key-press actions and Resolve's default keys for them, fixed when the backend is made.
  [[nodiscard]] const ShortcutTable& shortcuts() const;

  // The thread every call into the platform's Resolve services is made on.
  [[nodiscard]] std::thread::id desktopThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmote
