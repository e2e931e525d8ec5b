#pragma once
// Whether this process may drive other applications through accessibility and synthetic keys.
// Safe to call from any thread; nothing is cached, every call asks the session afresh.

namespace quillmote {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  // Whether access is granted now.
  [[nodiscard]] virtual bool isTrusted() = 0;

  // Switches on what the session allows without asking further, then answers as isTrusted().
  [[nodiscard]] virtual bool requestTrust() = 0;
};

}  // namespace quillmote
