#pragma once
// MdnsResponder from avahi-daemon over the system bus (one connection per call, 2 s a call). Safe on any
// thread.

#include "platform/mdns_responder.hpp"

namespace quillmote {

class AvahiDbusResponder final : public MdnsResponder {
 public:
  [[nodiscard]] std::optional<MdnsAnswer> answer() override;
};

}  // namespace quillmote
