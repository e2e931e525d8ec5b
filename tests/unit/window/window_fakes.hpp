#pragma once
// Small stand-ins for the window's services in these tests: a host name with settable answers and a trust
// flag. Single-threaded use.

#include <optional>
#include <string>

#include "platform/accessibility_trust.hpp"
#include "platform/host_name.hpp"

namespace quillmote::testing {

class WindowFakeHostName final : public HostName {
 public:
  std::optional<std::string> local;
  std::string process = "studio";
  int asked = 0;

  std::optional<std::string> localHostName() override {
    ++asked;
    return local;
  }
  std::string processHostName() override { return process; }
};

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
