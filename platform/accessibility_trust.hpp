#pragma once
// Whether this process may drive other applications through accessibility and synthetic keys.
// Asked on the backend's desktop thread only, which owns the connections an implementation keeps for it;
// nothing is cached, every question asks the session afresh.

#include <memory>

namespace quillmote {

// A question about access that has been sent and whose answer may still be on its way.
class PendingTrust {
 public:
  virtual ~PendingTrust() = default;
  // Waits for the answer, once: the access as it was when asked.
  [[nodiscard]] virtual bool wait() = 0;
};

// An answer known when asked.
class KnownTrust final : public PendingTrust {
 public:
  explicit KnownTrust(bool trusted) : trusted_(trusted) {}
  [[nodiscard]] bool wait() override { return trusted_; }

 private:
  bool trusted_;
};

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  // Whether access is granted now.
  [[nodiscard]] virtual bool isTrusted() { return ask()->wait(); }

  // Sends the question and returns at once, so that the caller can do work of its own while it is answered,
  // then wait. Never null.
  [[nodiscard]] virtual std::unique_ptr<PendingTrust> ask() = 0;

  // Switches on what the session allows without asking further, then answers as isTrusted().
  [[nodiscard]] virtual bool requestTrust() = 0;
};

}  // namespace quillmote
