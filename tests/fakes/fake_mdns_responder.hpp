#pragma once
// An mDNS responder that answers as the test says, or is not there. Use from one thread.

#include "platform/mdns_responder.hpp"

namespace quillmote {

class FakeMdnsResponder final : public MdnsResponder {
 public:
  void setAnswer(std::optional<MdnsAnswer> answer) { answer_ = std::move(answer); }
  std::optional<MdnsAnswer> answer() override { return answer_; }

 private:
  std::optional<MdnsAnswer> answer_;
};

}  // namespace quillmote
