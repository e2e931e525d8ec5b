// `quillmote keys` and keys.conf at the command line: the map in effect, the check and its exit statuses, and
// serve refusing to start on a keys.conf with a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.hpp"

namespace quillmote::testing {
namespace {

// keys.conf in a config home of the test's own (XDG_CONFIG_HOME, which the programs it runs inherit).
class KeysConf : public ::testing::Test {
 protected:
  KeysConf() { setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }
  ~KeysConf() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string write(const std::string& text) {
    std::filesystem::create_directories(config_.path() + "/quillmote");
    return config_.write("quillmote/keys.conf", text);
  }
  TempDir config_;
};

TEST_F(KeysConf, KeysPrintsEachActionsKeyAndWhereItComesFrom) {
  Finished defaults = runQuillmote({"keys"});
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_NE(defaults.out.find("\nblade = Ctrl+B           # default\n"), std::string::npos) << defaults.out;
  EXPECT_NE(defaults.out.find("\njogBack = Left           # default\n"), std::string::npos) << defaults.out;

  write("# Premiere-style\nblade = Ctrl+K\nappend = Shift+F12\n");
  const Finished fromFile = runQuillmote({"keys"});
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_NE(fromFile.out.find("\nblade = Ctrl+K           # keys.conf\n"), std::string::npos) << fromFile.out;
  EXPECT_NE(fromFile.out.find("\nappend = Shift+F12       # keys.conf\n"), std::string::npos) << fromFile.out;
  EXPECT_NE(fromFile.out.find("\nplay = L                 # default\n"), std::string::npos) << fromFile.out;
  // What it prints is itself a keys.conf that gives the same keys.
  const std::string copy = config_.write("copy.conf", fromFile.out);
  EXPECT_EQ(runQuillmote({"keys", "--check", copy}).status, 0);
}

TEST_F(KeysConf, CheckSaysWhatIsWrongWithExitStatusTwo) {
  EXPECT_EQ(runQuillmote({"keys", "--check"}).status, 0);  // none at all: Resolve's keys
  const std::string good = config_.write("good.conf", "blade = Ctrl+K\n");
  const Finished ok = runQuillmote({"keys", "--check", good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, good + ": good\n");

  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"dance = F5\n", "keys.conf line 1: unknown action \"dance\"\n"},
      {"\nblade = Ctrl+Kay\n", "keys.conf line 2: unknown key name \"Kay\"\n"},
      {"blade = Meta+K\n", "keys.conf line 1: unknown modifier \"Meta\" (Ctrl, Shift, Alt or Super)\n"},
      {"play = L\nplay = K\n", "keys.conf line 2: \"play\" is set again (first on line 1)\n"},
  };
  for (const Case& c : cases) {
    const std::string bad = config_.write("bad.conf", c.text);
    const Finished checked = runQuillmote({"keys", "--check", bad});
    EXPECT_EQ(checked.status, 2) << c.text;
    EXPECT_EQ(checked.err, c.err);
    EXPECT_EQ(checked.out, "");
    write(c.text);  // the same in the usual place: keys and keys --check say so too
    EXPECT_EQ(runQuillmote({"keys"}).err, c.err);
    EXPECT_EQ(runQuillmote({"keys", "--check"}).status, 2);
  }
  const Finished missing = runQuillmote({"keys", "--check", config_.path() + "/none.conf"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "keys.conf: cannot read " + config_.path() + "/none.conf: No such file or directory\n");
  EXPECT_EQ(runQuillmote({"keys", good}).status, 2) << "FILE goes with --check";
}

// serve stops before anything else: no status line, no key read, nothing listening.
TEST_F(KeysConf, ServeExitsWithStatusTwoOnAFaultyKeysConf) {
  write("blade = Ctrl+K\nmarker = Hyper+M\n");
  const Finished serve = runQuillmote({"serve", "--port", "58999", "--key-file", "/nonexistent"});
  EXPECT_EQ(serve.status, 2);
  EXPECT_EQ(serve.err, "keys.conf line 2: unknown modifier \"Hyper\" (Ctrl, Shift, Alt or Super)\n");
  EXPECT_EQ(serve.out, "");
}

}  // namespace
}  // namespace quillmote::testing
