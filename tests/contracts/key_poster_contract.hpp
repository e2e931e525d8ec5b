#pragma once
// What every KeyPoster must do (platform/key_poster.hpp), run against the fake and the X11 poster, so the
// fake the backend's tests rely on cannot drift from the real thing. A harness gives:
//   KeyPoster& subject();
//   ResolveApp resolve();      // a running Resolve with a window
//   ResolveApp windowless();   // a running process without a window
//   ResolveApp vanishing();    // a Resolve whose one window goes after the poster found it, before the send
//   std::vector<ReceivedKey> received(std::size_t atLeast);  // the presses resolve() got, waited for
// Use from the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/key_poster.hpp"

namespace quillmote {

inline void PrintTo(KeyPostOutcome outcome, std::ostream* out) {
  switch (outcome) {
    case KeyPostOutcome::posted:
      *out << "posted";
      return;
    case KeyPostOutcome::couldNotCreate:
      *out << "couldNotCreate";
      return;
    case KeyPostOutcome::tooLate:
      *out << "tooLate";
      return;
  }
}

}  // namespace quillmote

namespace quillmote::contract {

// One key press and its release as Resolve saw them, in macOS terms.
struct ReceivedKey {
  std::uint16_t keyCode;
  std::uint64_t flags;
  bool operator==(const ReceivedKey&) const = default;
};

inline void PrintTo(const ReceivedKey& key, std::ostream* out) {
  *out << "key " << key.keyCode << " flags 0x" << std::hex << key.flags << std::dec;
}

template <typename Harness>
class KeyPosterContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(KeyPosterContract);

TYPED_TEST_P(KeyPosterContract, EachKeyArrivesOnceWithExactlyItsModifiers) {
  const std::vector<ReceivedKey> keys{
      {37, 0}, {11, maskCommand}, {46, maskShift}, {111, maskShift | maskCommand}};
  const ResolveApp app = this->harness_.resolve();
  for (const auto& key : keys) {
    EXPECT_EQ(this->harness_.subject().post(app, key.keyCode, key.flags, noDeadline), KeyPostOutcome::posted)
        << key.keyCode;
  }
  EXPECT_EQ(this->harness_.received(keys.size()), keys);
}

TYPED_TEST_P(KeyPosterContract, NothingIsPostedWhereNoEventCanBeMadeOrDelivered) {
  auto& poster = this->harness_.subject();
  const ResolveApp app = this->harness_.resolve();
  EXPECT_EQ(poster.post(app, 0xFFFF, 0, noDeadline), KeyPostOutcome::couldNotCreate) << "no macOS key";
  EXPECT_EQ(poster.post(this->harness_.windowless(), 37, 0, noDeadline), KeyPostOutcome::couldNotCreate)
      << "no window";
  EXPECT_EQ(poster.post(this->harness_.vanishing(), 37, 0, noDeadline), KeyPostOutcome::couldNotCreate)
      << "window gone before the send";
  const Deadline passed = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(poster.post(app, 37, 0, passed), KeyPostOutcome::tooLate) << "deadline passed";
  EXPECT_EQ(poster.postRepeated(app, 37, 0, 3, passed), KeyPostOutcome::tooLate) << "burst past its deadline";
  // What was refused left nothing behind: the next key is the first and only one Resolve gets.
  EXPECT_EQ(poster.post(app, 46, maskShift, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(this->harness_.received(1), (std::vector<ReceivedKey>{{46, maskShift}}));
}

REGISTER_TYPED_TEST_SUITE_P(KeyPosterContract, EachKeyArrivesOnceWithExactlyItsModifiers,
                            NothingIsPostedWhereNoEventCanBeMadeOrDelivered);

}  // namespace quillmote::contract
