// Page changes and jogs by Resolve's own keys, end to end: ResolveBackend over the real X11 classes under a
// window manager, the shipped resolve.py against the stand-in scripting module, and a stand-in Resolve that
// writes down the keys it gets while another window holds the focus before each request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "key_recorder.hpp"
#include "real_backend.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

const char* const unreachable =
    "Open DaVinci Resolve Studio and set Preferences → System → General → External scripting to Local.";

// The stand-in module's state, a Resolve with a project open on the Edit page; the script inherits where it
// is from the test's environment.
class ScriptingModule {
 public:
  ScriptingModule() {
    ::setenv("RESOLVE_SCRIPT_API", QUILLMOTE_FAKE_RESOLVE_API, 1);
    ::setenv("RESOLVE_SCRIPT_LIB", (dir_.path() / "no-fusionscript.so").c_str(), 1);
    ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", state().c_str(), 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  }
  void setMode(const char* mode) const {
    const nlohmann::json resolve = {{"mode", mode},
                                    {"page", "edit"},
                                    {"project",
                                     {{"name", "Documentary"},
                                      {"timeline",
                                       {{"name", "Assembly"},
                                        {"frameRate", "24"},
                                        {"start", 86400},
                                        {"end", 100800},
                                        {"timecode", "01:00:00:00"},
                                        {"clip", "A001_C002"}}}}}};
    std::ofstream(state()) << resolve.dump();
  }
  // The module's calls since the last setMode, each as its name and arguments joined by blanks.
  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> found;
    for (const auto& call :
         nlohmann::json::parse(std::ifstream(state())).value("calls", nlohmann::json::array())) {
      std::string text;
      for (const auto& part : call) text += (text.empty() ? "" : " ") + part.get<std::string>();
      found.push_back(text);
    }
    return found;
  }

 private:
  [[nodiscard]] fs::path state() const { return dir_.path() / "state.json"; }
  ScratchDir dir_;
};

struct Row {
  const char* action;
  std::optional<std::int64_t> value;
  const char* key;  // keysym name and X state bits as the recorder writes them
  unsigned presses;
};

constexpr Row rows[] = {
    {"cut", {}, "3 1", 1},        {"edit", {}, "4 1", 1},        {"color", {}, "6 1", 1},
    {"jog", 4, "Right 0", 4},     {"jog", -3, "Left 0", 3},      {"jog", 0, "", 0},
    {"jog", 240, "Right 0", 240}, {"jog", -1000, "Left 0", 240},
};

std::string named(const Row& row) {
  return std::string(row.action) + (row.value ? " " + std::to_string(*row.value) : "");
}

// Resolve runs, but its scripting gives nothing: each row's keys reach Resolve's window, all of them, in
// order, and nothing else; status keeps the script's reply and sends nothing.
TEST(ResolveBackendWithoutScripting, PageChangesAndJogsArriveAsResolvesKeys) {
  setAccessibility(true);
  const ScriptingModule module;
  module.setMode("none");
  const Recorder recorder;
  TestWindow other;
  RealBackend backend({recorder.app().pid}, ScriptLocation{.script = QUILLMOTE_SHIPPED_SCRIPT});

  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(named(row));
    other.focus();
    ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
    const DeckReply reply = backend.call(row.action, row.value);
    EXPECT_TRUE(reply.ok && reply.message.empty() && reply.keyboard == true) << describe(reply);
    EXPECT_FALSE(reply.project || reply.page || reply.timecode);
    EXPECT_FALSE(other.hasFocus()) << "Resolve was not brought to the front";
    for (unsigned i = 0; i < row.presses; ++i) {
      expected.push_back(std::string("press ") + row.key);
      expected.push_back(std::string("release ") + row.key);
    }
    // Later rows would only wait out the same loss again.
    ASSERT_EQ(recorder.waitForLines(expected.size()), expected);
  }

  const DeckReply status = backend.call("status");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message, unreachable);
  EXPECT_EQ(status.keyboard, true);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.lines(), expected);
}

// The same requests with scripting answering reach the module, and Resolve's window gets no key.
TEST(ResolveBackendWithoutScripting, ScriptingThatAnswersGetsTheActionsAndNoKeyIsSent) {
  setAccessibility(true);
  const ScriptingModule module;
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  RealBackend backend({recorder.app().pid}, ScriptLocation{.script = QUILLMOTE_SHIPPED_SCRIPT});

  struct Scripted {
    Row row;
    const char* reaches;  // the module's call that carries the action out
  };
  const Scripted cases[] = {
      {rows[0], "Resolve.OpenPage cut"},
      {rows[1], "Resolve.OpenPage edit"},
      {rows[2], "Resolve.OpenPage color"},
      {rows[3], "Timeline.SetCurrentTimecode 01:00:00:04"},
      {rows[6], "Timeline.SetCurrentTimecode 01:00:10:00"},
  };
  for (const Scripted& c : cases) {
    SCOPED_TRACE(named(c.row));
    module.setMode("ok");
    const DeckReply reply = backend.call(c.row.action, c.row.value);
    EXPECT_TRUE(reply.ok) << describe(reply);
    EXPECT_EQ(reply.project, "Documentary");
    const std::vector<std::string> calls = module.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.reaches), calls.end());
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(recorder.lines().empty());
  EXPECT_TRUE(other.hasFocus());
}

}  // namespace
}  // namespace quillmote
