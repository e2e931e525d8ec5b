// The platform that the programs use: its desktop services load the quillmote-desktop module on their first
// call and forward to it; without a loadable module every call gives a broken desktop's answer, and the
// trouble is reported once on stderr.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/platform.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtModule = QUILLMOTE_DESKTOP_MODULE;

std::string systemHostName() {
  char name[256] = {};
  EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
  return name;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(LazyPlatform, ForwardsToTheModule) {
  ASSERT_NO_FATAL_FAILURE(testing::setAccessibility(true));
  ::testing::internal::CaptureStderr();
  {
    Platform platform = makeLinuxPlatform(builtModule);
    // Answers that only the real services give in this session: a reachable display with the switch on, and a
    // working keyring that holds no pairing item yet.
    EXPECT_TRUE(platform.trust->isTrusted());
    EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(platform.keychain->readPairingKey()));
    const Bytes secret{0x00, 0xff, 0x10, 0x7f};
    ASSERT_TRUE(platform.keychain->addPairingKey(secret));
    const KeychainLookup stored = platform.keychain->readPairingKey();
    ASSERT_TRUE(std::holds_alternative<Bytes>(stored));
    EXPECT_EQ(std::get<Bytes>(stored), secret);
    EXPECT_EQ(platform.hostName->processHostName(), systemHostName());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A shared library that is not the module: the C library this test runs on.
fs::path systemLibrary() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::abort), &info), 0);
  return info.dli_fname;
}

struct BrokenModule {
  const char* name;
  fs::path path;
  std::string reported;  // what the stderr line names
};

TEST(LazyPlatform, WithoutItsModuleEveryCallFailsAsOnABrokenDesktop) {
  ASSERT_NO_FATAL_FAILURE(testing::setAccessibility(true));
  testing::ScratchDir scratch;
  const fs::path notALibrary = scratch.path() / "quillmote-desktop.so";
  std::ofstream(notALibrary) << "not a library\n";
  const fs::path missing = scratch.path() / "missing" / "quillmote-desktop.so";

  // A relative path must not be looked for in the current folder, where a real module waits here.
  const fs::path workingDir = fs::current_path();
  fs::current_path(builtModule.parent_path());

  const std::vector<BrokenModule> cases{
      {"missing file", missing, missing.string()},
      {"not a library", notALibrary, notALibrary.string()},
      {"library without the factory", systemLibrary(), "quillmote_make_desktop_services_1"},
      {"relative path", fs::path(".") / builtModule.filename(), "not an absolute path"},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    ::testing::internal::CaptureStderr();
    {
      Platform platform = makeLinuxPlatform(broken.path);
      // The first calls come from several threads at once, as connections and the GUI thread would make them.
      std::vector<std::thread> callers;
      for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&platform] { (void)platform.keychain->readPairingKey(); });
      }
      for (auto& caller : callers) caller.join();

      EXPECT_TRUE(std::holds_alternative<KeychainFailure>(platform.keychain->readPairingKey()));
      EXPECT_FALSE(platform.keychain->addPairingKey(Bytes(32, 0x5a)));
      EXPECT_FALSE(platform.trust->isTrusted());
      EXPECT_FALSE(platform.trust->requestTrust());
      EXPECT_FALSE(platform.resolveApps->first());
      const ResolveApp self{getpid()};
      EXPECT_FALSE(platform.resolveApps->isActive(self));
      platform.resolveApps->activate(self);
      EXPECT_EQ(platform.keyPoster->post(self, 0x26, 0), KeyPostOutcome::couldNotCreate);
      EXPECT_EQ(platform.accessibilityTree->application(getpid(), 250ms), nullptr);
      EXPECT_FALSE(platform.hostName->localHostName());
      EXPECT_EQ(platform.hostName->processHostName(), systemHostName()) << "needs no desktop library";
    }
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(broken.reported), std::string::npos) << lines[0];
  }
  fs::current_path(workingDir);
}

}  // namespace
}  // namespace quillmote
