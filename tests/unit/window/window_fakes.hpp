#pragma once
// A small stand-in for the window's accessibility check in these tests: a trust flag. Single-threaded use.

#include "fakes/fake_host_name.hpp"
#include "fakes/fake_network_interfaces.hpp"
#include "platform/accessibility_trust.hpp"

namespace quillmote::testing {

class WindowFakeTrust final : public AccessibilityTrust {
 public:
  bool trusted = false;
  int asked = 0;

  bool isTrusted() override {
    ++asked;
    return trusted;
  }
  bool requestTrust() override { return trusted; }
};

}  // namespace quillmote::testing
