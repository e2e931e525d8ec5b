#pragma once
// Access granted or not, as the test sets it; counts the checks and requests. Thread-safe.

#include <atomic>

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

  bool isTrusted() override {
    ++checks_;
    return trusted_;
  }

  bool requestTrust() override {
    ++requests_;
    if (grantOnRequest_) trusted_ = true;
    return trusted_;
  }

 private:
  std::atomic<bool> trusted_;
  std::atomic<bool> grantOnRequest_ = false;
  std::atomic<int> checks_ = 0;
  std::atomic<int> requests_ = 0;
};

}  // namespace quillmote
