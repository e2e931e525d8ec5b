#pragma once
// A scripted stand-in for the running Resolve: running or not, active or not, and after how many checks an
// activation takes effect. Records every call. Thread-safe (one mutex), so tests may read it from any thread.

#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "fakes/caller_threads.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

class FakeResolveApps final : public ResolveApps {
 public:
  // No Resolve runs until one is set.
  void setRunning(std::optional<pid_t> pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
  }
  void setActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  // After activate(), Resolve reports itself active from the given isActive() call on (1 = the first check
  // after the request); nothing means it never comes to the front.
  void setActiveAfterChecks(std::optional<int> checks) {
    std::lock_guard lock(mutex_);
    activeAfter_ = checks;
  }

  // Every first() waits for released before it answers, as a frozen desktop would keep it.
  void holdUntil(std::shared_future<void> released) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(released);
  }

  int firstCalls() const {
    std::lock_guard lock(mutex_);
    return firstCalls_;
  }
  int isActiveCalls() const {
    std::lock_guard lock(mutex_);
    return isActiveCalls_;
  }
  std::vector<pid_t> activated() const {
    std::lock_guard lock(mutex_);
    return activated_;
  }
  int preparations() const {
    std::lock_guard lock(mutex_);
    return preparations_;
  }
  int touches() const {
    std::lock_guard lock(mutex_);
    return firstCalls_ + isActiveCalls_ + static_cast<int>(activated_.size());
  }

  // Every thread a call came from.
  [[nodiscard]] std::set<std::thread::id> callerThreads() const { return callers_.seen(); }

  std::optional<ResolveApp> first() override {
    callers_.note();
    std::shared_future<void> hold;
    {
      std::lock_guard lock(mutex_);
      ++firstCalls_;  // counted on entry, so a test sees a call that is still held
      hold = hold_;
    }
    if (hold.valid()) hold.wait();
    std::lock_guard lock(mutex_);
    if (!pid_) return std::nullopt;
    return ResolveApp{*pid_};
  }

  // Only the running Resolve can be in front: one that quit, or another process, never is.
  bool isActive(const ResolveApp& app) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++isActiveCalls_;
    if (pid_ != app.pid) return false;
    if (!active_ && !activated_.empty() && activeAfter_) {
      ++checksSinceActivation_;
      if (checksSinceActivation_ >= *activeAfter_) active_ = true;
    }
    return active_;
  }

  void activate(const ResolveApp& app) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    activated_.push_back(app.pid);
    checksSinceActivation_ = 0;
  }

  void prepareDesktop() override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++preparations_;
  }

 private:
  CallerThreads callers_;
  mutable std::mutex mutex_;
  std::optional<pid_t> pid_;
  bool active_ = false;
  std::optional<int> activeAfter_ = 1;
  std::shared_future<void> hold_;
  int checksSinceActivation_ = 0;
  int firstCalls_ = 0;
  int isActiveCalls_ = 0;
  int preparations_ = 0;
  std::vector<pid_t> activated_;
};

}  // namespace quillmote
