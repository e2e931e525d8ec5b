#pragma once
// Counts the accessibility settings it opened: one for each request, none while no settings program is
// installed. Call from one thread (the GUI thread).

#include "platform/system_settings.hpp"

namespace quillmote {

class FakeSystemSettings final : public SystemSettings {
 public:
  void setNoneInstalled(bool none) { noneInstalled_ = none; }
  [[nodiscard]] int accessibilityOpens() const { return accessibilityOpens_; }

  void openAccessibilitySettings() override {
    if (!noneInstalled_) ++accessibilityOpens_;
  }

 private:
  bool noneInstalled_ = false;
  int accessibilityOpens_ = 0;
};

}  // namespace quillmote
