// serve's wrong-key line: once per address in any 10 s, each address on its own.
#include "cli/wrong_key_notice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmote::cli {
namespace {

using namespace std::chrono_literals;

// Drives WrongKeyNotice with a clock that the tests move by hand, checking when lineFor gives a
// line and when it stays silent, and that dropping old addresses leaves recent ones in force.
TEST(WrongKeyNotice, SaysEachAddressAtMostOncePerTenSeconds) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  WrongKeyNotice notice([&now] { return now; });
  struct Step {
    std::chrono::milliseconds after;  // since the start
    const char* address;
    bool said;
  };
  const std::vector<Step> steps = {
      {0ms, "10.0.0.2", true},      {1ms, "10.0.0.2", false},    {2ms, "2001:db8::2", true},
      {9999ms, "10.0.0.2", false},  {10000ms, "10.0.0.2", true}, {10500ms, "2001:db8::2", true},
      {15000ms, "10.0.0.2", false}, {20000ms, "10.0.0.2", true},
  };
  const auto start = now;
  for (const Step& step : steps) {
    now = start + step.after;
    const auto line = notice.lineFor(step.address);
    EXPECT_EQ(line.has_value(), step.said) << step.address << " at " << step.after.count() << " ms";
    if (line) {
      EXPECT_EQ(*line, std::string("A tablet at ") + step.address + " used another pairing key.");
    }
  }
}

TEST(WrongKeyNotice, ForgettingOldAddressesKeepsRecentOnesQuiet) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  WrongKeyNotice notice([&now] { return now; });
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(notice.lineFor("10.0.1." + std::to_string(i)));
  }
  // Puts all 200 addresses past their 10 s.
  now += 11s;
  EXPECT_TRUE(notice.lineFor("10.0.9.9"));  // the table is pruned here
  now += 1s;
  EXPECT_FALSE(notice.lineFor("10.0.9.9")) << "a recent address was forgotten with the old ones";
  // Last named 12 s ago, so it is due again.
  EXPECT_TRUE(notice.lineFor("10.0.1.5"));
}

}  // namespace
}  // namespace quillmote::cli
