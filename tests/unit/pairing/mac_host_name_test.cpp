// The host-name rule: the mDNS name as it is, else the process name with every ".local" taken out, then
// ".local".
#include "pairing/mac_host_name.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_host_name.hpp"

namespace quillmote {
namespace {

struct HostCase {
  std::optional<std::string> local;
  std::string process;
  std::string expected;
};

TEST(MacHostName, FollowsLocalNameThenProcessNameRule) {
  const HostCase cases[] = {
      {"Studio-Mac", "ignored.example", "Studio-Mac.local"},
      {"studio", "studio.localdomain", "studio.local"},
      {std::nullopt, "Studio-Mac.local", "Studio-Mac.local"},
      {std::nullopt, "studio.localdomain", "studiodomain.local"},
      {std::nullopt, "studio", "studio.local"},
      {std::nullopt, "a.local.local", "a.local"},
      {std::nullopt, ".local.local", ".local"},
      {std::nullopt, "Studio.LOCAL", "Studio.LOCAL.local"},  // case-sensitive: only ".local" goes
      {std::nullopt, "x.locall", "xl.local"},
      {std::nullopt, "..locallocal", ".local.local"},  // what a removal joins is not searched again
      {std::nullopt, "", ".local"},
  };
  for (const auto& c : cases) {
    testing::FakeHostName host;
    host.local = c.local;
    host.process = c.process;
    EXPECT_EQ(macHostName(host), c.expected)
        << "local=" << c.local.value_or("<none>") << " process=" << c.process;
  }
}

TEST(MacHostName, AsksTheServiceOnEveryCall) {
  testing::FakeHostName host;
  host.local = "first";
  EXPECT_EQ(macHostName(host), "first.local");
  host.local = "second";
  EXPECT_EQ(macHostName(host), "second.local");
}

}  // namespace
}  // namespace quillmote
