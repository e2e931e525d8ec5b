// The scripted actions against a Resolve whose external scripting does not answer (the stand-in scripting
// module in mode "none"): page changes and jogs go on to Resolve's own keys through the key path, status
// keeps the script's reply; with scripting answering (mode "ok") everything goes through the script and no
// key is sent. The shipped resolve.py runs as the app runs it; the desktop is fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend_harness.hpp"

namespace quillmote {
namespace {

using testing::Fakes;
using testing::Harness;

constexpr pid_t resolvePid = 5150;
// Resolve's page keys and the arrows, as keysyms.
constexpr std::uint32_t key3 = '3';
constexpr std::uint32_t key4 = '4';
constexpr std::uint32_t key6 = '6';
constexpr std::uint32_t leftArrow = 0xff51;
constexpr std::uint32_t rightArrow = 0xff53;
const std::string unreachable =
    "Open DaVinci Resolve Studio and set Preferences → System → General → External scripting to Local.";
const std::string allowAccess =
    "Turn on assistive technologies in the desktop’s accessibility settings, then try again.";
const std::string bringToFront = "Open DaVinci Resolve and bring it to the front on this computer.";

class WithoutScripting : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("quillmote-no-scripting-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("RESOLVE_SCRIPT_API", QUILLMOTE_FAKE_RESOLVE_API, 1);
    ::setenv("RESOLVE_SCRIPT_LIB", (dir_ / "no-fusionscript.so").c_str(), 1);
    ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", (dir_ / "state.json").c_str(), 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    fakes_.script = ScriptLocation{.script = QUILLMOTE_SHIPPED_SCRIPT};
    fakes_.apps.setRunning(resolvePid);  // in the background: the key path brings it forward
    setMode("none");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A Resolve with a project and a timeline, whose scripting answers ("ok") or gives nothing ("none").
  void setMode(const char* mode) {
    const nlohmann::json state = {{"mode", mode},
                                  {"page", "edit"},
                                  {"project",
                                   {{"name", "Documentary"},
                                    {"timeline",
                                     {{"name", "Assembly"},
                                      {"frameRate", "24"},
                                      {"dropFrame", "0"},
                                      {"start", 86400},
                                      {"end", 100800},
                                      {"timecode", "01:00:00:00"},
                                      {"clip", "A001_C002"}}}}}};
    std::ofstream(dir_ / "state.json") << state.dump();
  }
  // Whether the script made this call of the stand-in module (its name and first argument) since setMode.
  bool called(const std::string& name, const std::string& argument) {
    const nlohmann::json state = nlohmann::json::parse(std::ifstream(dir_ / "state.json"));
    for (const auto& call : state.value("calls", nlohmann::json::array())) {
      if (call.size() == 2 && call[0] == name && call[1] == argument) return true;
    }
    return false;
  }
  static std::vector<PostedKey> presses(std::uint32_t keysym, std::uint8_t modifiers, unsigned count) {
    return std::vector<PostedKey>(count, PostedKey{resolvePid, {keysym, modifiers}});
  }

  std::filesystem::path dir_;
  Fakes fakes_;
};

struct KeyRow {
  DeckRequest request;
  std::vector<PostedKey> keys;
};

// Every row with Resolve in the background; each reply is the key path's "posted", every other field absent.
TEST_F(WithoutScripting, PageChangesAndJogsAreResolvesDefaultKeys) {
  const KeyRow rows[] = {
      {{"cut"}, presses(key3, modShift, 1)},
      {{"edit", 7}, presses(key4, modShift, 1)},
      {{"color"}, presses(key6, modShift, 1)},
      {{"jog", 1}, presses(rightArrow, 0, 1)},
      {{"jog", 5}, presses(rightArrow, 0, 5)},
      {{"jog", -3}, presses(leftArrow, 0, 3)},
      {{"jog", 1000}, presses(rightArrow, 0, 240)},
      {{"jog", -1000}, presses(leftArrow, 0, 240)},
      {{"jog", 0}, {}},
      {{"jog"}, {}},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(toJson(row.request));
    Fakes fakes;
    fakes.script = fakes_.script;
    fakes.apps.setRunning(resolvePid);
    Harness harness(fakes);
    const DeckReply reply = harness.call(row.request);
    EXPECT_EQ(toJson(reply), toJson(DeckReply{.ok = true, .message = "", .keyboard = true}));
    EXPECT_EQ(fakes.keys.posted(), row.keys);
    // A burst is one call to the poster, so nothing comes between its presses.
    EXPECT_LE(fakes.keys.calls(), 1);
    EXPECT_EQ(fakes.apps.activated(), std::vector<pid_t>{resolvePid});
  }
}

// keys.conf gives the page and jog keys too: an editor whose Resolve has other page keys.
TEST_F(WithoutScripting, PageAndJogKeysComeFromKeysConf) {
  std::ofstream(dir_ / "keys.conf") << "edit = Shift+F4\njogBack = Ctrl+comma\n";
  fakes_.keysFile = dir_ / "keys.conf";
  Harness harness(fakes_);
  EXPECT_TRUE(harness.call({"edit"}).ok);
  EXPECT_TRUE(harness.call({"jog", -2}).ok);
  EXPECT_TRUE(harness.call({"jog", 1}).ok);
  std::vector<PostedKey> expected = presses(0xffc1, modShift, 1);  // F4
  for (const PostedKey& key : presses(',', modCtrl, 2)) expected.push_back(key);
  expected.push_back(presses(rightArrow, 0, 1).front());
  EXPECT_EQ(fakes_.keys.posted(), expected);
}

// Status has no key: the script's own reply goes to the tablet, as it always did, without the companion's
// field.
TEST_F(WithoutScripting, StatusKeepsTheScriptsReply) {
  Harness harness(fakes_);
  const DeckReply reply = harness.call({"status"});
  EXPECT_EQ(toJson(reply), toJson(DeckReply{.ok = false, .message = unreachable, .keyboard = true}));
  EXPECT_EQ(fakes_.keys.calls(), 0);
  EXPECT_EQ(fakes_.apps.touches(), 0);
}

// The key path answers its own failures, with its texts, for page changes and jogs alike (jog 0 included).
TEST_F(WithoutScripting, KeyPathFailuresAnswerWithItsTexts) {
  struct Row {
    const char* name;
    std::function<void(Fakes&)> arrange;
    DeckReply reply;
  };
  const Row rows[] = {
      {"not trusted",
       [](Fakes& f) { f.trust.setTrusted(false); },
       {.ok = false, .message = allowAccess, .keyboard = false}},
      {"no Resolve",
       [](Fakes& f) { f.apps.setRunning(std::nullopt); },
       {.ok = false, .message = bringToFront, .keyboard = true}},
      {"Resolve stays behind",
       [](Fakes& f) { f.apps.setActiveAfterChecks(std::nullopt); },
       {.ok = false, .message = bringToFront, .keyboard = true}},
      {"no key event",
       [](Fakes& f) { f.keys.setCannotCreate(true); },
       {.ok = false, .message = "Could not create the keyboard command."}},
  };
  for (const Row& row : rows) {
    for (DeckRequest request : {DeckRequest{"cut"}, DeckRequest{"jog", 12}, DeckRequest{"jog", 0}}) {
      if (std::string(row.name) == "no key event" && request.value == 0) continue;  // nothing to make
      SCOPED_TRACE(std::string(row.name) + " " + toJson(request));
      Fakes fakes;
      fakes.script = fakes_.script;
      fakes.apps.setRunning(resolvePid);
      row.arrange(fakes);
      Harness harness(fakes);
      EXPECT_EQ(toJson(harness.call(request)), toJson(row.reply));
      EXPECT_TRUE(fakes.keys.posted().empty());
    }
  }
}

// With scripting answering, the same requests reach the module and no key is sent; the setting is read
// afresh for each request, so turning scripting on or off in Resolve counts from the next one, with the
// same kept script.
TEST_F(WithoutScripting, ScriptingThatAnswersGetsEveryRequestAndNoKeyIsSent) {
  Harness harness(fakes_);
  setMode("ok");
  const DeckReply cut = harness.call({"cut"});
  EXPECT_TRUE(cut.ok) << cut.message;
  EXPECT_EQ(cut.page, "cut");
  EXPECT_TRUE(called("Resolve.OpenPage", "cut"));
  const DeckReply jog = harness.call({"jog", 24});
  EXPECT_TRUE(jog.ok) << jog.message;
  EXPECT_EQ(jog.timecode, "01:00:01:00");
  EXPECT_TRUE(called("Timeline.SetCurrentTimecode", "01:00:01:00"));
  EXPECT_EQ(fakes_.keys.calls(), 0);
  EXPECT_EQ(fakes_.apps.touches(), 0);

  setMode("none");
  EXPECT_TRUE(harness.call({"edit"}).ok);
  EXPECT_EQ(fakes_.keys.posted(), presses(key4, modShift, 1));

  setMode("ok");
  const DeckReply color = harness.call({"color"});
  EXPECT_TRUE(color.ok) << color.message;
  EXPECT_EQ(color.page, "color");
  EXPECT_TRUE(called("scriptapp", "Resolve"));  // looked up again once scripting answered
  EXPECT_TRUE(called("Resolve.OpenPage", "color"));
  EXPECT_EQ(fakes_.keys.posted().size(), 1U);
}

// Any other failure of the script (here no project open) is answered as it always was, with no key.
TEST_F(WithoutScripting, OtherScriptFailuresSendNoKey) {
  std::ofstream(dir_ / "state.json") << R"({"mode": "ok", "page": "edit", "project": null})";
  Harness harness(fakes_);
  for (DeckRequest request : {DeckRequest{"cut"}, DeckRequest{"jog", 3}}) {
    EXPECT_EQ(
        toJson(harness.call(request)),
        toJson(DeckReply{.ok = false, .message = "Open a project in DaVinci Resolve.", .keyboard = true}));
  }
  EXPECT_EQ(fakes_.keys.calls(), 0);
  EXPECT_EQ(fakes_.apps.touches(), 0);
}

}  // namespace
}  // namespace quillmote
