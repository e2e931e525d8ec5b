// See wrong_key_notice.hpp. Addresses named more than 10 s ago are forgotten once the table grows, so many
// addresses over a long run keep it small.
#include "cli/wrong_key_notice.hpp"

#include <utility>

namespace quillmote::cli {

namespace {
constexpr std::size_t forgetAbove = 64;
}

WrongKeyNotice::WrongKeyNotice(Clock clock)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

std::optional<std::string> WrongKeyNotice::lineFor(const std::string& address) {
  const auto now = clock_();
  if (said_.size() > forgetAbove) {
    std::erase_if(said_, [now](const auto& entry) { return now - entry.second >= quiet; });
  }
  const auto found = said_.find(address);
  if (found != said_.end() && now - found->second < quiet) return std::nullopt;
  said_[address] = now;
  return "A tablet at " + address + " used another pairing key.";
}

}  // namespace quillmote::cli
