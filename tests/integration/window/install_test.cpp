// `cmake --install` of this build into a fresh prefix: both programs, their two modules, the launcher
// entry and its icon land in the standard places, the entry starts an installed program, and the installed
// app runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_process.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// cmake --install of this build into prefix.
void installInto(const testing::TempFolder& prefix) {
  const auto install = testing::runCommand(
      {QUILLMOTE_CMAKE_COMMAND, "--install", QUILLMOTE_BUILD_DIR, "--prefix", prefix.path()},
      std::chrono::seconds(120));
  ASSERT_EQ(install.status, 0) << install.out;
}

TEST(DesktopInstall, PutsProgramsEntryAndIconInStandardPlaces) {
  testing::TempFolder prefix;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));

  const fs::path root = prefix.path();
  for (const char* file :
       {"bin/quillmote-companion", "bin/quillmote", "share/applications/quillmote-companion.desktop",
        "share/icons/hicolor/scalable/apps/quillmote-companion.svg", QUILLMOTE_INSTALLED_DESKTOP_MODULE,
        QUILLMOTE_INSTALLED_TRUST_MODULE}) {
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  }

  const std::string entry = read(root / "share/applications/quillmote-companion.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0U);
  for (const char* line : {"\nType=Application\n", "\nName=Quillmote Companion\n",
                           "\nExec=quillmote-companion\n", "\nIcon=quillmote-companion\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }

  const auto check = testing::runCommand({(root / "bin/quillmote-companion").string(), "--hid-check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "Virtual HID is not present in this build\u2019s signature.\n");
}

// The installed programs find the script resource and the modules in the prefix they were installed to,
// wherever that is: a scripted request is answered by resolve.py, not with "Resolve support files are
// missing.", and serve loads its accessibility module (it asks for access at its start) without a complaint;
// the desktop module is found the same way.
TEST(DesktopInstall, InstalledCompanionFindsItsScript) {
  testing::TempFolder prefix;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));
  const fs::path root = prefix.path();
  ASSERT_TRUE(fs::is_regular_file(root / "share/quillmote/resolve.py"));

  const std::string script = R"(set -u
bin=$1; dir=$2
(umask 077; head -c 32 /dev/urandom | base64 >"$dir/key")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin/quillmote" serve --port "$port" --key-file "$dir/key" >"$dir/serve.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do grep -q "Ready to pair" "$dir/serve.out" && break; sleep 0.05; done
"$bin/quillmote" send --host 127.0.0.1 --port "$port" --key-file "$dir/key" status
kill "$pid"; wait "$pid"
cat "$dir/serve.out"
)";
  const auto sent = testing::runCommand(
      {"/bin/sh", "-c", script, "sh", (root / "bin").string(), prefix.path()}, std::chrono::seconds(60));
  EXPECT_NE(sent.out.find("\"message\""), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("Resolve support files are missing."), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find("Ready to pair"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("desktop services unavailable"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("accessibility check unavailable"), std::string::npos) << sent.out;
}

}  // namespace
}  // namespace quillmote
