#pragma once
// Records every key press it is asked to post, a burst press by press, and every deadline; fails with
// couldNotCreate (a burst then posts none) on request, for NoSymbol, and for a process marked as having no
// window to send to, and with tooLate once the deadline has passed. Thread-safe.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "fakes/caller_threads.hpp"
#include "platform/key_poster.hpp"

namespace quillmote {

struct PostedKey {
  pid_t pid;
  KeyChord key;
  bool operator==(const PostedKey&) const = default;
};

class FakeKeyPoster final : public KeyPoster {
 public:
  void setCannotCreate(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

  // Posting to this process fails as to a Resolve without a window, or whose window went before the send.
  void setWithoutWindow(pid_t pid) {
    std::lock_guard lock(mutex_);
    withoutWindow_.insert(pid);
  }

  // Every call, including refused ones.
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Only the presses reported as posted.
  std::vector<PostedKey> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // The number of presses of each postRepeated call, in order, refused ones included.
  std::vector<unsigned> bursts() const {
    std::lock_guard lock(mutex_);
    return bursts_;
  }

  // Every thread a call came from.
  [[nodiscard]] std::set<std::thread::id> callerThreads() const { return callers_.seen(); }

  // The deadline each call was given, in order.
  std::vector<Deadline> deadlines() const {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }

  KeyPostOutcome post(const ResolveApp& app, KeyChord key, Deadline deadline) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    deadlines_.push_back(deadline);
    if (hasPassed(deadline)) return KeyPostOutcome::tooLate;
    if (fail_ || key.keysym == 0 || withoutWindow_.contains(app.pid)) return KeyPostOutcome::couldNotCreate;
    posted_.push_back({app.pid, key});
    return KeyPostOutcome::posted;
  }

  KeyPostOutcome postRepeated(const ResolveApp& app, KeyChord key, unsigned presses,
                              Deadline deadline) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    bursts_.push_back(presses);
    deadlines_.push_back(deadline);
    if (hasPassed(deadline)) return KeyPostOutcome::tooLate;
    if (fail_ || key.keysym == 0 || withoutWindow_.contains(app.pid)) return KeyPostOutcome::couldNotCreate;
    posted_.insert(posted_.end(), presses, PostedKey{app.pid, key});
    return KeyPostOutcome::posted;
  }

 private:
  CallerThreads callers_;
  mutable std::mutex mutex_;
  bool fail_ = false;
  std::set<pid_t> withoutWindow_;
  std::vector<Deadline> deadlines_;
  int calls_ = 0;
  std::vector<PostedKey> posted_;
  std::vector<unsigned> bursts_;
};

}  // namespace quillmote
