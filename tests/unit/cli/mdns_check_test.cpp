// serve's mDNS check against a host-name service that answers, or not, when the test lets it.
#include "cli/mdns_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_name.hpp"

namespace quillmote::cli {
namespace {

using namespace std::chrono_literals;

// A responder's name, or none; the look-up waits until the test opens the gate (at most 10 s, so that a check
// that waits for it fails instead of hanging).
class GatedHostName final : public HostName {
 public:
  GatedHostName(std::optional<std::string> local, bool open) : local_(std::move(local)), open_(open) {}

  std::optional<std::string> localHostName() override {
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
    return local_;
  }
  std::string processHostName() override { return "studio"; }

  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitUntilAsked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return asked_; });
  }

 private:
  std::optional<std::string> local_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  bool asked_ = false;
};

// What the check said, from its thread.
struct Said {
  std::mutex mutex;
  std::vector<std::string> lines;
  MdnsCheck::Warn sink() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

TEST(MdnsCheck, WarnsOnceExactlyWhenNoResponderAnswers) {
  struct Case {
    const char* name;
    std::optional<std::string> local;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no responder",
       std::nullopt,
       {"Warning: no mDNS responder answers for studio.local (the tablet will not find this computer: start "
        "avahi-daemon)."}},
      {"avahi answers", std::string("studio"), {}},
      {"avahi answers with another name", std::string("studio-2"), {}},
  };
  for (const auto& c : cases) {
    GatedHostName names(c.local, true);
    Said said;
    { const MdnsCheck check(names, said.sink()); }
    EXPECT_EQ(said.lines, c.expected) << c.name;
  }
}

// serve's readiness never waits for the responder: the check is made while the look-up still hangs, and its
// warning comes once the look-up ends.
TEST(MdnsCheck, ReturnsBeforeTheLookUpEnds) {
  GatedHostName names(std::nullopt, false);
  Said said;
  {
    const MdnsCheck check(names, said.sink());
    ASSERT_TRUE(names.waitUntilAsked());
    {
      const std::lock_guard lock(said.mutex);
      EXPECT_TRUE(said.lines.empty());
    }
    names.open();
  }
  ASSERT_EQ(said.lines.size(), 1U);
  EXPECT_NE(said.lines[0].find("studio.local"), std::string::npos);
}

TEST(MdnsCheck, NamesTheHostOnceWithLocal) {
  EXPECT_EQ(mdnsWarning("studio.local"), mdnsWarning("studio"));
}

}  // namespace
}  // namespace quillmote::cli
