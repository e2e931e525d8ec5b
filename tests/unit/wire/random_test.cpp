// The secure random source and the loop that reads it.

#include "wire/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "wire/random_source.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {
namespace {

// A chance match between two 32-byte draws has odds of about 1 in 2^256, so inequality can be
// asserted without making the test flaky. Keys from makeKey are held to the same rule.
TEST(RandomBytes, GivesDifferentBytesEachCall) {
  const auto a = Wire::randomBytes();
  const auto b = Wire::randomBytes();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(Wire::makeKey(), Wire::makeKey());
}

// Challenges and nonces come from a per-thread pool: no draw repeats, across refills and across threads.
TEST(RandomBytes, PublicDrawsNeverRepeatAcrossRefillsOrThreads) {
  std::vector<std::array<std::uint8_t, 32>> drawn(400);
  std::thread other([&] {
    // The vector is sized before the thread starts and the two loops write disjoint halves, 200 to
    // 399 here and 0 to 199 below, so no lock is needed. The join must come before the sort reads
    // both halves.
    for (std::size_t i = 200; i < drawn.size(); ++i) drawn[i] = Wire::randomBytes();
  });
  for (std::size_t i = 0; i < 200; ++i) drawn[i] = Wire::randomBytes();
  other.join();
  std::sort(drawn.begin(), drawn.end());
  // Sorting puts equal draws side by side, so one pass finds a repeat whichever threads drew it.
  EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());
  std::array<std::uint8_t, 12> a{};
  std::array<std::uint8_t, 12> b{};
  Wire::fillPublicRandom(a);
  Wire::fillPublicRandom(b);
  EXPECT_NE(a, b);
}

// A scripted source: each call takes its next step, a count to give (of byte 0x5A) or an errno to fail with.
struct Step {
  std::ptrdiff_t give;
  int error = 0;
};
// The scripted function takes no context argument, so its state lives at namespace scope and each
// case must reset both variables.
std::vector<Step> script;
std::size_t calls = 0;

std::ptrdiff_t scripted(void* buffer, std::size_t length, unsigned int) {
  // Past the end of the script the source fails with EIO, so a loop that reads too often gets an
  // error instead of indexing out of range.
  const Step step = calls < script.size() ? script[calls] : Step{-1, EIO};
  ++calls;
  if (step.give < 0) {
    errno = step.error;
    return -1;
  }
  // Only the write is clipped to the buffer; the return value is not. The step {33} fills 32 bytes
  // and still reports 33.
  const auto n = std::min(static_cast<std::size_t>(step.give), length);
  std::memset(buffer, 0x5A, n);
  return static_cast<std::ptrdiff_t>(step.give);
}

struct SourceCase {
  const char* what;
  std::vector<Step> steps;
  bool fills;
};

TEST(FillRandom, RetriesInterruptsAndShortReadsAndFailsOtherwiseWithKeyError) {
  const SourceCase cases[] = {
      {"one read", {{32}}, true},
      {"short reads", {{5}, {20}, {7}}, true},
      {"interrupted", {{-1, EINTR}, {16}, {-1, EINTR}, {16}}, true},
      {"fails at once", {{-1, EIO}}, false},
      {"fails after part", {{10}, {-1, ENOSYS}}, false},
      {"would block", {{-1, EAGAIN}}, false},
      {"gives nothing", {{0}}, false},
      {"claims more than asked", {{33}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script = c.steps;
    calls = 0;
    // Starts as zeros, so a byte the loop skipped cannot pass for 0x5A.
    std::array<std::uint8_t, 32> out{};
    try {
      Wire::fillRandom(out, scripted);
      EXPECT_TRUE(c.fills);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5A; }));
      // Each step must be used exactly once: the interrupted case takes four calls, two failing
      // with EINTR and two giving 16 bytes.
      EXPECT_EQ(calls, c.steps.size());
    } catch (const WireError& e) {
      EXPECT_FALSE(c.fills);
      EXPECT_EQ(e, WireError(WireError::key));
    }
  }
}

}  // namespace
}  // namespace quillmote
