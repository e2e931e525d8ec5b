// The platform that the programs use: its desktop services load their module (quillmote-trust for the
// accessibility check, quillmote-desktop for the rest) on their first call and forward to it; without a
// loadable module every call gives a broken desktop's answer, and the trouble is reported once on stderr.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/modules/module_loader.hpp"
#include "platform/platform.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtModule = QUILLMOTE_DESKTOP_MODULE;
const fs::path builtTrustModule = QUILLMOTE_TRUST_MODULE;

// Whether a file of that name is mapped into this process.
bool mapped(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/" + fileName) != std::string::npos) return true;
  }
  return false;
}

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
    Platform platform = makeLinuxPlatform(builtModule, builtTrustModule);
    // Answers that only the real services give in this session: a reachable display with the switch on (and
    // then off), and a working keyring that holds no pairing item yet.
    EXPECT_TRUE(platform.trust->isTrusted());
    ASSERT_NO_FATAL_FAILURE(testing::setAccessibility(false));
    EXPECT_FALSE(platform.trust->isTrusted());
    const std::unique_ptr<PendingTrust> answer = platform.trust->ask();
    testing::setAccessibility(true);  // after the question was sent: the answer stays the earlier one
    EXPECT_FALSE(answer->wait());
    EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(platform.keychain->readPairingKey()));
    const Bytes secret{0x00, 0xff, 0x10, 0x7f};
    ASSERT_TRUE(platform.keychain->addPairingKey(secret));
    const KeychainLookup stored = platform.keychain->readPairingKey();
    ASSERT_TRUE(std::holds_alternative<Bytes>(stored));
    EXPECT_EQ(std::get<Bytes>(stored), secret);
    // The tablets' calls reach the module's keychain too.
    const TabletItem tablet{.id = "0123456789abcdef0123456789abcdef",
                            .name = "Studio iPad",
                            .paired = "2027-01-04T05:10:23Z",
                            .secret = Bytes(32, 0x3c)};
    ASSERT_EQ(platform.keychain->addTablet(tablet), KeychainChange::done);
    const TabletsLookup tablets = platform.keychain->readTablets();
    ASSERT_TRUE(std::holds_alternative<std::vector<TabletItem>>(tablets));
    ASSERT_EQ(std::get<std::vector<TabletItem>>(tablets).size(), 1U);
    EXPECT_EQ(std::get<std::vector<TabletItem>>(tablets)[0].secret, tablet.secret);
    EXPECT_EQ(platform.keychain->removeTablet(tablet.id), KeychainChange::done);
    EXPECT_EQ(platform.hostName->processHostName(), systemHostName());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The check a companion makes when it starts maps its own small module only, not the desktop's libraries.
// Modules stay loaded, so this looks at a process of its own (gtest runs the statement in a fresh run of this
// binary).
TEST(LazyPlatformDeathTest, TheAccessibilityCheckLoadsOnlyItsOwnModule) {
  ASSERT_NO_FATAL_FAILURE(testing::setAccessibility(true));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool gioBefore = mapped("libgio-2.0.so.0");
        Platform platform = makeLinuxPlatform(builtModule, builtTrustModule);
        const bool trusted = platform.trust->isTrusted();
        std::fprintf(stderr, "trusted %d, trust module %d, desktop module %d, gio %d (before %d)\n", trusted,
                     mapped(builtTrustModule.filename().string()), mapped(builtModule.filename().string()),
                     mapped("libgio-2.0.so.0"), gioBefore);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "trusted 1, trust module 1, desktop module 0, gio (0 \\(before 0|1 \\(before 1)\\)");
}

// A module left from another build gives a table laid out for its own version: it is refused, with both
// versions named, before anything past the version is read; one of this build is taken as it is.
TEST(LazyPlatform, RefusesAModuleOfAnotherBuild) {
  const fs::path path = "/usr/lib/quillmote/quillmote-desktop.so";
  const char* lost = "desktop services unavailable (keys, menus, keyring)";
  for (const std::uint32_t version : {moduleAbiVersion - 1, moduleAbiVersion + 1, 0U}) {
    SCOPED_TRACE(version);
    const ModuleHeader other{version};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(module_loading::accept(&other, path, lost), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("quillmote: ") + lost + ": " + path.string() +
                  ": a module of another build (its version " + std::to_string(version) +
                  ", this program's " + std::to_string(moduleAbiVersion) + ")\n");
  }
  const ModuleHeader current{moduleAbiVersion};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(module_loading::accept(&current, path, lost), &current);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A shared library that is not the module: the C library this test runs on.
fs::path systemLibrary() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::abort), &info), 0);
  return info.dli_fname;
}

struct BrokenModules {
  const char* name;
  fs::path desktop;
  fs::path trust;
  std::string desktopReported;  // what each module's stderr line names
  std::string trustReported;
};

TEST(LazyPlatform, WithoutItsModuleEveryCallFailsAsOnABrokenDesktop) {
  ASSERT_NO_FATAL_FAILURE(testing::setAccessibility(true));
  testing::ScratchDir scratch;
  const fs::path notALibrary = scratch.path() / "quillmote-desktop.so";
  const fs::path trustNotALibrary = scratch.path() / "quillmote-trust.so";
  std::ofstream(notALibrary) << "not a library\n";
  std::ofstream(trustNotALibrary) << "not a library\n";
  const fs::path missing = scratch.path() / "missing" / "quillmote-desktop.so";
  const fs::path trustMissing = scratch.path() / "missing" / "quillmote-trust.so";

  // A relative path must not be looked for in the current folder, where a real module waits here.
  const fs::path workingDir = fs::current_path();
  fs::current_path(builtModule.parent_path());

  const std::vector<BrokenModules> cases{
      {"missing file", missing, trustMissing, missing.string(), trustMissing.string()},
      {"not a library", notALibrary, trustNotALibrary, notALibrary.string(), trustNotALibrary.string()},
      {"library without the entry", systemLibrary(), systemLibrary(),
       "undefined symbol: quillmote_desktop_module", "undefined symbol: quillmote_trust_module"},
      {"relative path", fs::path(".") / builtModule.filename(), fs::path(".") / builtTrustModule.filename(),
       "not an absolute path", "not an absolute path"},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    ::testing::internal::CaptureStderr();
    {
      Platform platform = makeLinuxPlatform(broken.desktop, broken.trust);
      // The first calls come from several threads at once, as connections and the GUI thread would make them.
      std::vector<std::thread> callers;
      for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&platform] {
          (void)platform.keychain->readPairingKey();
          (void)platform.trust->isTrusted();
        });
      }
      for (auto& caller : callers) caller.join();

      EXPECT_TRUE(std::holds_alternative<KeychainFailure>(platform.keychain->readPairingKey()));
      EXPECT_FALSE(platform.keychain->addPairingKey(Bytes(32, 0x5a)));
      EXPECT_TRUE(std::holds_alternative<KeychainFailure>(platform.keychain->readTablets()));
      EXPECT_EQ(platform.keychain->removeTablet("0123456789abcdef0123456789abcdef"), KeychainChange::failed);
      EXPECT_FALSE(platform.trust->isTrusted());
      EXPECT_FALSE(platform.trust->ask()->wait());
      EXPECT_FALSE(platform.trust->requestTrust());
      EXPECT_FALSE(platform.resolveApps->first());
      const ResolveApp self{getpid()};
      EXPECT_FALSE(platform.resolveApps->isActive(self));
      platform.resolveApps->activate(self);
      platform.resolveApps->prepareDesktop();
      EXPECT_EQ(platform.keyPoster->post(self, KeyChord{'j', 0}, noDeadline), KeyPostOutcome::couldNotCreate);
      EXPECT_EQ(platform.accessibilityTree->application(getpid(), 250ms), nullptr);
      // No bus to ask: never the "not on the bus" that would tell the user to restart Resolve.
      EXPECT_EQ(platform.accessibilityTree->presence(getpid(), 250ms), BusPresence::unreachable);
      // The host name comes from no module: the pairing code keeps it when the desktop libraries are missing.
      EXPECT_EQ(platform.hostName->processHostName(), systemHostName());
    }
    // One line for each module, each naming what the program goes without and why.
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2U) << ::testing::PrintToString(lines);
    const bool desktopFirst = lines[0].find("desktop services unavailable") != std::string::npos;
    const std::string& desktopLine = desktopFirst ? lines[0] : lines[1];
    const std::string& trustLine = desktopFirst ? lines[1] : lines[0];
    EXPECT_NE(desktopLine.find("desktop services unavailable (keys, menus, keyring): "), std::string::npos)
        << desktopLine;
    EXPECT_NE(desktopLine.find(broken.desktopReported), std::string::npos) << desktopLine;
    EXPECT_NE(trustLine.find("accessibility check unavailable: "), std::string::npos) << trustLine;
    EXPECT_NE(trustLine.find(broken.trustReported), std::string::npos) << trustLine;
  }
  fs::current_path(workingDir);
}

}  // namespace
}  // namespace quillmote
