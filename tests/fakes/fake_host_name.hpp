#pragma once
// A host-name service with settable answers that counts how often it is asked. Single-threaded use.

#include <optional>
#include <string>

#include "platform/host_name.hpp"

namespace quillmote::testing {

class FakeHostName final : public HostName {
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

}  // namespace quillmote::testing
