// The app's launch modes, decided from the whole argument list: exact switches only, the Ripple test wins,
// and every mode ends with status 0.
#include <gtest/gtest.h>

#include "app_process.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::TempFolder;

// This machine has no /dev/uhid, so the check reports the missing permission.
const std::string checkLine = "Virtual HID is not present in this build\u2019s signature.\n";

TEST(AppLaunch, HidCheckPrintsItsLineAndExitsWithoutWindow) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hid-check"},
      {"--hid-check", "--hid-check"},
      {"before", "--hid-check", "--HID-check", "after"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    EXPECT_EQ(app.waitExit(60s), 0);
    EXPECT_EQ(app.output(), checkLine);
  }
}

TEST(AppLaunch, RippleTestWinsAndEndsTheProcessWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hid-ripple-test"},
      {"--hid-check", "--hid-ripple-test"},
      {"--hid-ripple-test", "--hid-check"},
      {"--hid-ripple-test", "--hid-ripple-test"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    EXPECT_EQ(app.waitExit(90s), 0);
    const std::string out = app.output();
    EXPECT_NE(out.find("Device creation failed"), std::string::npos) << out;
    EXPECT_EQ(out.find(checkLine), std::string::npos) << out;
  }
}

TEST(AppLaunch, NearMissesOpenTheFixedWindowAndQuitWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--HID-check"},
      {"--hid-check=1"},
      {"--Hid-Ripple-Test"},
      {"--hid-ripple-test=yes"},
      {"-hid-check", "hid-check", "--hid-check "},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    const auto window = app.waitWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(testing::windowSizes(*window), (std::vector<int>{560, 530, 560, 530, 560, 530}));
    testing::closeWindow(*window);
    EXPECT_EQ(app.waitExit(60s), 0);
    EXPECT_EQ(app.output(), "");
  }
}

}  // namespace
}  // namespace quillmote
