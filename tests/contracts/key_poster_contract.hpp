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

// One key press and its release as Resolve saw them.
using ReceivedKey = KeyChord;

// The keysyms the cases send: l, b, m, F12.
inline constexpr std::uint32_t keyL = 0x6c;
inline constexpr std::uint32_t keyB = 0x62;
inline constexpr std::uint32_t keyM = 0x6d;
inline constexpr std::uint32_t keyF12 = 0xffc9;

inline void PrintTo(const ReceivedKey& key, std::ostream* out) {
  *out << "keysym 0x" << std::hex << key.keysym << " modifiers 0x" << unsigned{key.modifiers} << std::dec;
}

template <typename Harness>
class KeyPosterContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(KeyPosterContract);

TYPED_TEST_P(KeyPosterContract, EachKeyArrivesOnceWithExactlyItsModifiers) {
  const std::vector<ReceivedKey> keys{
      {keyL, 0}, {keyB, modCtrl}, {keyM, modShift}, {keyF12, modShift | modCtrl}};
  const ResolveApp app = this->harness_.resolve();
  for (const auto& key : keys) {
    EXPECT_EQ(this->harness_.subject().post(app, key, noDeadline), KeyPostOutcome::posted) << key.keysym;
  }
  EXPECT_EQ(this->harness_.received(keys.size()), keys);
}

// A jog burst: every press of it, each with its modifiers, back to back and before what is posted next.
TYPED_TEST_P(KeyPosterContract, BurstArrivesWholeAndInOrder) {
  auto& poster = this->harness_.subject();
  const ResolveApp app = this->harness_.resolve();
  constexpr unsigned presses = 5;
  EXPECT_EQ(poster.postRepeated(app, {keyF12, modShift}, presses, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(poster.postRepeated(app, {keyL, 0}, 1, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(poster.post(app, {keyB, modCtrl}, noDeadline), KeyPostOutcome::posted);
  std::vector<ReceivedKey> expected(presses, ReceivedKey{keyF12, modShift});
  expected.push_back({keyL, 0});
  expected.push_back({keyB, modCtrl});
  EXPECT_EQ(this->harness_.received(expected.size()), expected);
}

TYPED_TEST_P(KeyPosterContract, NothingIsPostedWhereNoEventCanBeMadeOrDelivered) {
  auto& poster = this->harness_.subject();
  const ResolveApp app = this->harness_.resolve();
  EXPECT_EQ(poster.post(app, KeyChord{0, 0}, noDeadline), KeyPostOutcome::couldNotCreate) << "NoSymbol";
  EXPECT_EQ(poster.post(this->harness_.windowless(), {keyL, 0}, noDeadline), KeyPostOutcome::couldNotCreate)
      << "no window";
  EXPECT_EQ(poster.postRepeated(app, KeyChord{0, 0}, 3, noDeadline), KeyPostOutcome::couldNotCreate)
      << "burst of NoSymbol";
  EXPECT_EQ(poster.postRepeated(this->harness_.windowless(), {keyL, 0}, 3, noDeadline),
            KeyPostOutcome::couldNotCreate)
      << "burst without a window";
  EXPECT_EQ(poster.post(this->harness_.vanishing(), {keyL, 0}, noDeadline), KeyPostOutcome::couldNotCreate)
      << "window gone before the send";
  const Deadline passed = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(poster.post(app, {keyL, 0}, passed), KeyPostOutcome::tooLate) << "deadline passed";
  EXPECT_EQ(poster.postRepeated(app, {keyL, 0}, 3, passed), KeyPostOutcome::tooLate)
      << "burst past its deadline";
  // What was refused left nothing behind: the next key is the first and only one Resolve gets.
  EXPECT_EQ(poster.post(app, {keyM, modShift}, noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(this->harness_.received(1), (std::vector<ReceivedKey>{{keyM, modShift}}));
}

REGISTER_TYPED_TEST_SUITE_P(KeyPosterContract, EachKeyArrivesOnceWithExactlyItsModifiers,
                            BurstArrivesWholeAndInOrder, NothingIsPostedWhereNoEventCanBeMadeOrDelivered);

}  // namespace quillmote::contract
