#pragma once
// Counts the requests to open the accessibility settings. Call from one thread (the GUI thread).

#include "platform/system_settings.hpp"

namespace quillmote {

class FakeSystemSettings final : public SystemSettings {
 public:
  [[nodiscard]] int accessibilityOpens() const { return accessibilityOpens_; }

  void openAccessibilitySettings() override { ++accessibilityOpens_; }

 private:
  int accessibilityOpens_ = 0;
};

}  // namespace quillmote
