// The shipped resolve.py run by the backend exactly as the app runs it, against the fake Resolve scripting
// module: the whole scripted road from a request to Resolve's state in the reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "backend_harness.hpp"

namespace quillmote {
namespace {

using testing::Fakes;
using testing::Harness;

class ShippedScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("quillmote-shipped-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The script inherits the companion's environment; the test stands in for a user's Resolve set-up.
    ::setenv("RESOLVE_SCRIPT_API", QUILLMOTE_FAKE_RESOLVE_API, 1);
    ::setenv("RESOLVE_SCRIPT_LIB", (dir_ / "no-fusionscript.so").c_str(), 1);
    ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", (dir_ / "state.json").c_str(), 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);  // no caches left in the source tree
    fakes_.script = ScriptLocation{.script = QUILLMOTE_SHIPPED_SCRIPT};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeState(const nlohmann::json& state) { std::ofstream(dir_ / "state.json") << state.dump(); }
  nlohmann::json readState() { return nlohmann::json::parse(std::ifstream(dir_ / "state.json")); }

  std::filesystem::path dir_;
  Fakes fakes_;
};

nlohmann::json resolveWith(const char* page, const char* timecode) {
  return {{"page", page},
          {"project",
           {{"name", "Documentary"},
            {"timeline",
             {{"name", "Assembly"},
              {"frameRate", "29.97"},
              {"dropFrame", "1"},
              {"start", 107892},
              {"end", 215784},
              {"timecode", timecode},
              {"clip", "A001_C002"}}}}}};
}

TEST_F(ShippedScript, StatusReportsResolvesProjectAndTimeline) {
  writeState(resolveWith("edit", "01:00:10;00"));
  fakes_.trust.setTrusted(false);
  Harness harness(fakes_);
  const DeckReply reply = harness.call({"status"});
  ASSERT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.project, "Documentary");
  EXPECT_EQ(reply.timeline, "Assembly");
  EXPECT_EQ(reply.clip, "A001_C002");
  EXPECT_EQ(reply.timecode, "01:00:10;00");
  EXPECT_EQ(reply.page, "edit");
  EXPECT_EQ(reply.viewer, "A001_C002 · 01:00:10;00");
  EXPECT_EQ(reply.keyboard, false);
}

TEST_F(ShippedScript, JogAndPageChangesReachResolve) {
  writeState(resolveWith("media", "00:00:59;29"));
  Harness harness(fakes_);
  EXPECT_FALSE(harness.call({"jog", 1}).ok);  // no timecode on the Media page
  EXPECT_TRUE(harness.call({"cut"}).ok);
  EXPECT_EQ(readState()["page"], "cut");
  const DeckReply jog = harness.call({"jog", 1000});  // clamped to 240 frames
  ASSERT_TRUE(jog.ok) << jog.message;
  EXPECT_EQ(jog.timecode, "01:00:00;00");  // the timeline starts at 01:00:00;00
  EXPECT_EQ(readState()["project"]["timeline"]["timecode"], "01:00:00;00");
}

TEST_F(ShippedScript, ClipNameThatIsNotUtf8ReachesTheTabletWithTheReplacementCharacter) {
  // A clip named after a file whose name is not UTF-8: Python holds the stray byte as a lone surrogate, which
  // the state file carries as a JSON escape (nlohmann would not write one).
  std::string state = resolveWith("edit", "01:00:10;00").dump();
  const std::string clip = "\"A001_C002\"";
  state.replace(state.find(clip), clip.size(), R"("Take\udcff.mov")");
  std::ofstream(dir_ / "state.json") << state;
  Harness harness(fakes_);
  const DeckReply reply = harness.call({"status"});
  ASSERT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.clip, "Take\uFFFD.mov");
  EXPECT_EQ(reply.viewer, "Take\uFFFD.mov · 01:00:10;00");
  EXPECT_EQ(reply.project, "Documentary");
}

// One script serves request after request over one connection to Resolve, and finds a Resolve that was quit
// and started again between two requests.
TEST_F(ShippedScript, ConnectionIsKeptAndAResolveStartedAgainIsFound) {
  const auto lookUps = [this] {
    const nlohmann::json state = readState();
    int count = 0;
    for (const auto& call : state["calls"]) count += call[0] == "scriptapp" ? 1 : 0;
    return count;
  };
  nlohmann::json state = resolveWith("edit", "01:00:10;00");
  writeState(state);
  Harness harness(fakes_);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(harness.call({"status"}).ok);
  EXPECT_EQ(lookUps(), 1);

  state["instance"] = 1;
  writeState(state);
  const DeckReply reply = harness.call({"status"});
  ASSERT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.timecode, "01:00:10;00");
  EXPECT_EQ(lookUps(), 1);  // the calls were written afresh with the state
}

TEST_F(ShippedScript, ClosedResolveGetsTheScriptsAdvice) {
  writeState({{"reachable", false}});
  Harness harness(fakes_);
  const DeckReply reply = harness.call({"status"});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.message,
      "Open DaVinci Resolve Studio and set Preferences → System → General → External scripting to Local.");
  EXPECT_EQ(reply.keyboard, true);
}

}  // namespace
}  // namespace quillmote
