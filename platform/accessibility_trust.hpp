#pragma once
// Whether this process may drive other applications through accessibility and synthetic keys.
// Safe to call from any thread; nothing is cached, every call asks the session afresh.

#include <functional>

namespace quillmote {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  // Whether access is granted now.
  [[nodiscard]] virtual bool isTrusted() = 0;

  // Asks as isTrusted() does, then runs meanwhile while the answer is on its way, and gives the answer: the
  // access as it was when asked. meanwhile runs exactly once, whatever the answer; it must not depend on it.
  [[nodiscard]] virtual bool isTrustedWhile(const std::function<void()>& meanwhile) {
    const bool trusted = isTrusted();
    meanwhile();
    return trusted;
  }

  // Switches on what the session allows without asking further, then answers as isTrusted().
  [[nodiscard]] virtual bool requestTrust() = 0;
};

}  // namespace quillmote
