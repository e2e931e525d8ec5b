#pragma once
// serve's line on standard error for a tablet whose request did not open with the key, at most once per
// address in 10 s, so that a tablet retrying with an old key does not flood the log. The clock is given
// (tests); use from one thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillmote::cli {

class WrongKeyNotice {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds quiet{10};

  explicit WrongKeyNotice(Clock clock = {});

  // "A tablet at ADDRESS used another pairing key." when this address was not named in the last 10 s;
  // nothing otherwise.
  [[nodiscard]] std::optional<std::string> lineFor(const std::string& address);

 private:
  Clock clock_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> said_;
};

}  // namespace quillmote::cli
