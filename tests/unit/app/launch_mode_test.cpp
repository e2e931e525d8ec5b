// The launch-mode decision over the whole argument list: exact, case-sensitive switches; the Ripple test
// wins.
#include <gtest/gtest.h>

#include "app/quillmote_companion.hpp"

namespace quillmote {
namespace {

using Mode = QuillmoteCompanion::LaunchMode;

TEST(LaunchMode, MatchesWholeSwitchesOnly) {
  const struct {
    std::vector<std::string> arguments;
    Mode expected;
  } cases[] = {
      {{"/usr/bin/quillmote-companion"}, Mode::window},
      {{"app", "--hid-check"}, Mode::hidCheck},
      {{"app", "--hid-ripple-test"}, Mode::rippleTest},
      {{"app", "--hid-check", "--hid-ripple-test"}, Mode::rippleTest},
      {{"app", "--hid-ripple-test", "--hid-check"}, Mode::rippleTest},
      {{"app", "--hid-check", "--hid-check"}, Mode::hidCheck},
      {{"app", "other", "--hid-check", "more"}, Mode::hidCheck},
      {{"app", "--HID-check"}, Mode::window},
      {{"app", "--hid-check=1"}, Mode::window},
      {{"app", "--hid-ripple-test=yes"}, Mode::window},
      {{"app", "--Hid-Ripple-Test"}, Mode::window},
      {{"app", "-hid-check", " --hid-check"}, Mode::window},
      {{"--hid-check"}, Mode::hidCheck},  // the program path is an element like any other
      {{}, Mode::window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuillmoteCompanion::launchMode(c.arguments), c.expected)
        << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace quillmote
