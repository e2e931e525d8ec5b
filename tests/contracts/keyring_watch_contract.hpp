#pragma once
// What every KeyringWatch must do (platform/keyring_watch.hpp), run against the Linux one (nothing fakes it:
// the controller's tests never start a watch). A harness gives:
//   std::unique_ptr<KeyringWatch> make(bool keyringThere);  // a watch of this user's keyring, or of none
//   void change();  // another program changes the keyring as the keyring daemon does (makes it if none)
// Use from the test's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/keyring_watch.hpp"

namespace quillmote::contract {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (!condition() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return condition();
}

template <typename Harness>
class KeyringWatchContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(KeyringWatchContract);

TYPED_TEST_P(KeyringWatchContract, EachChangeIsToldOnTheWatchsOwnThread) {
  std::atomic<int> told{0};
  std::atomic<bool> onTestThread{false};
  const auto test = std::this_thread::get_id();
  const auto watch = this->harness_.make(true);
  watch->watch([&] {
    onTestThread = onTestThread || std::this_thread::get_id() == test;
    ++told;
  });
  this->harness_.change();
  EXPECT_TRUE(eventually([&] { return told >= 1; }));
  const int first = told;
  this->harness_.change();
  EXPECT_TRUE(eventually([&] { return told > first; }));
  EXPECT_FALSE(onTestThread);
}

TYPED_TEST_P(KeyringWatchContract, WithoutAKeyringNothingEverRunsNotEvenWhenOneComes) {
  std::atomic<int> told{0};
  const auto watch = this->harness_.make(false);
  watch->watch([&] { ++told; });
  this->harness_.change();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(told, 0);
}

TYPED_TEST_P(KeyringWatchContract, ItStartsOnceASecondWatchIsIgnored) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  const auto watch = this->harness_.make(true);
  watch->watch([&] { ++first; });
  watch->watch([&] { ++second; });
  this->harness_.change();
  EXPECT_TRUE(eventually([&] { return first >= 1; }));
  EXPECT_EQ(second, 0);
}

TYPED_TEST_P(KeyringWatchContract, DestroyingItWaitsForACallbackUnderWay) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto watch = this->harness_.make(true);
  watch->watch([&] {
    started = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  this->harness_.change();
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  watch.reset();
  EXPECT_TRUE(finished);
}

REGISTER_TYPED_TEST_SUITE_P(KeyringWatchContract, EachChangeIsToldOnTheWatchsOwnThread,
                            WithoutAKeyringNothingEverRunsNotEvenWhenOneComes,
                            ItStartsOnceASecondWatchIsIgnored, DestroyingItWaitsForACallbackUnderWay);

}  // namespace quillmote::contract
