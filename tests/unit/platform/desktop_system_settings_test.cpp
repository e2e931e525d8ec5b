// Starting the desktop's accessibility settings program.
#include "platform/linux/linked/desktop_system_settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillmote {
namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quillmote-settings-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

  // A program that writes its arguments into out.
  [[nodiscard]] std::string program(const std::string& name, const fs::path& out) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\necho \"$@\" > '" << out.string() << ".tmp' && mv '" << out.string()
                        << ".tmp' '" << out.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }

  // A program that writes the descriptors it was started with, one blank between them, into the file its
  // argument names.
  [[nodiscard]] std::string descriptorLister(const std::string& name) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << R"(#!/usr/bin/python3
import os, sys
fds = []
for fd in sorted(int(name) for name in os.listdir("/proc/self/fd")):
    try:
        os.fstat(fd)  # the listing's own descriptor is closed again by now
        fds.append(str(fd))
    except OSError:
        pass
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(" ".join(fds))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
)";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }

 private:
  fs::path path_;
};

std::string waitForFile(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopSystemSettings, StartsTheFirstInstalledProgramWithItsArguments) {
  const ScratchDir dir;
  const fs::path first = dir.path() / "first.out";
  const fs::path second = dir.path() / "second.out";
  DesktopSystemSettings settings({
      {(dir.path() / "missing").string(), {"never"}},
      {"sh", {"-c", "echo relative > never"}},  // not an absolute path: not trusted to PATH
      {dir.program("first", first), {"universal-access", "two words"}},
      {dir.program("second", second), {}},
  });
  settings.openAccessibilitySettings();
  EXPECT_EQ(waitForFile(first), "universal-access two words\n");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists("never"));
}

// The settings program lives on after the companion: a socket it inherited would keep the companion's port or
// a tablet's connection open for as long as the window stays.
TEST(DesktopSystemSettings, ProgramGetsOnlyTheStandardDescriptors) {
  const ScratchDir dir;
  const fs::path out = dir.path() / "fds.out";
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);  // not close-on-exec
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(socket, 0);
  ASSERT_GE(file, 0);
  DesktopSystemSettings settings({{dir.descriptorLister("lister"), {out.string()}}});
  settings.openAccessibilitySettings();
  const std::string seen = waitForFile(out);
  ::close(socket);
  ::close(file);
  EXPECT_EQ(seen, "0 1 2");
}

TEST(DesktopSystemSettings, DoesNothingWhenNoneIsInstalled) {
  const ScratchDir dir;
  const fs::path file = dir.path() / "not-executable";
  std::ofstream(file) << "#!/bin/sh\ntouch " << (dir.path() / "ran").string() << "\n";
  DesktopSystemSettings settings({{file.string(), {}}, {(dir.path() / "missing").string(), {}}});
  settings.openAccessibilitySettings();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

}  // namespace
}  // namespace quillmote
