#pragma once
// What this machine's mDNS responder answers for its own name, as `quillmote doctor` reports it. Never starts
// a responder. Safe on any thread; nothing is cached.

#include <optional>
#include <string>
#include <vector>

namespace quillmote {

struct MdnsAnswer {
  std::string name;                    // NAME.local
  std::vector<std::string> addresses;  // what the responder resolves it to, IPv4 first; may be empty
};

class MdnsResponder {
 public:
  virtual ~MdnsResponder() = default;
  // Nothing when no responder runs or it does not answer within its limit.
  [[nodiscard]] virtual std::optional<MdnsAnswer> answer() = 0;
};

}  // namespace quillmote
