#pragma once
// Access granted or not, as the test sets it; counts the checks and requests. Thread-safe.

#include <atomic>
#include <memory>

#include "fakes/caller_threads.hpp"
#include "platform/accessibility_trust.hpp"

namespace quillmote {

class FakeAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit FakeAccessibilityTrust(bool trusted = true) : trusted_(trusted) {}

  void setTrusted(bool trusted) { trusted_ = trusted; }
  // What requestTrust() grants; by default it grants nothing new.
  void setGrantOnRequest(bool grant) { grantOnRequest_ = grant; }

  int checks() const { return checks_; }
  int requests() const { return requests_; }

  // Every thread a call came from.
  [[nodiscard]] std::set<std::thread::id> callerThreads() const { return callers_.seen(); }

  bool isTrusted() override {
    callers_.note();
    ++checks_;
    return trusted_;
  }

  std::unique_ptr<PendingTrust> ask() override { return std::make_unique<KnownTrust>(isTrusted()); }

  bool requestTrust() override {
    callers_.note();
    ++requests_;
    if (grantOnRequest_) trusted_ = true;
    return trusted_;
  }

 private:
  CallerThreads callers_;
  std::atomic<bool> trusted_;
  std::atomic<bool> grantOnRequest_ = false;
  std::atomic<int> checks_ = 0;
  std::atomic<int> requests_ = 0;
};

}  // namespace quillmote
