// Runs openbox for the whole test binary, so that every test in it sees a window manager that offers
// _NET_ACTIVE_WINDOW, as on a user's desktop.
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/desktop/x11_connection.hpp"
#include "session_helpers.hpp"

namespace quillmote::testing {
namespace {

class OpenboxEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // openbox announces itself before it manages windows; its start-up command runs once it does.
    const fs::path marker = ready_.path() / "ready";
    manager_ = std::make_unique<FixtureProcess>(
        "/usr/bin/openbox",
        std::vector<std::string>{"--sm-disable", "--startup", "touch " + marker.string()});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); })) << "openbox did not come up";
    ASSERT_TRUE(waitUntil([] {
      auto connection = x11::Connection::open();
      return connection && connection->managerOffersActiveWindow();
    }));
  }
  void TearDown() override { manager_.reset(); }

 private:
  ScratchDir ready_;
  std::unique_ptr<FixtureProcess> manager_;
};

[[maybe_unused]] ::testing::Environment* const openbox =
    ::testing::AddGlobalTestEnvironment(new OpenboxEnvironment);

}  // namespace
}  // namespace quillmote::testing
