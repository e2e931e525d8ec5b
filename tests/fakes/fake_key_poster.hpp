#pragma once
// Records every key press it is asked to post; fails with couldNotCreate on request. Thread-safe.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/key_poster.hpp"

namespace quillmote {

struct PostedKey {
  pid_t pid;
  std::uint16_t keyCode;
  std::uint64_t flags;
  bool operator==(const PostedKey&) const = default;
};

class FakeKeyPoster final : public KeyPoster {
 public:
  void setCannotCreate(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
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

  KeyPostOutcome post(const ResolveApp& app, std::uint16_t keyCode, std::uint64_t flags) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_) return KeyPostOutcome::couldNotCreate;
    posted_.push_back({app.pid, keyCode, flags});
    return KeyPostOutcome::posted;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  int calls_ = 0;
  std::vector<PostedKey> posted_;
};

}  // namespace quillmote
