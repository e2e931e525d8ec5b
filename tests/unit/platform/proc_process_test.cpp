// What /proc tells of a process, read from folders laid out like /proc/PID.
#include "platform/linux/proc/proc_process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quillmote {
namespace {

namespace fs = std::filesystem;

struct ProcessFiles {
  const char* what;
  std::string exe;      // target of the exe link; empty: no readable link
  // A std::string keeps the NULs inside it; the cases need the s suffix on their literals, as a
  // plain literal would end at its first NUL.
  std::string cmdline;  // raw, NUL-separated
  std::string comm;
  std::string status;
};

struct Expected {
  std::string executable;
  std::vector<std::string> arguments;
  // Holds no value when the status file is missing or its Uid: line is incomplete.
  std::optional<uid_t> uid;
};

class ProcessFolder {
 public:
  explicit ProcessFolder(const ProcessFiles& files) {
    // mkdtemp writes the unique name over the six X characters, so it needs a writable string. The
    // exe link may point at a program that does not exist, since only its target text matters. An
    // empty status leaves the file out, while cmdline and comm are written even when empty.
    std::string pattern = (fs::temp_directory_path() / "quillmote-process-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    if (!files.exe.empty()) fs::create_symlink(files.exe, dir_ / "exe");
    write("cmdline", files.cmdline);
    write("comm", files.comm);
    if (!files.status.empty()) write("status", files.status);
  }
  ~ProcessFolder() { fs::remove_all(dir_); }
  // The destructor removes the folder, so a copy would delete it while the other object still uses
  // it.
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  [[nodiscard]] const fs::path& dir() const { return dir_; }

 private:
  void write(const char* name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

using namespace std::string_literals;

TEST(ProcProcess, ReadsTheUserTheExecutableAndTheArgumentsAsTheKernelWritesThem) {
  // The real user is 1000 and the three ids after it are 0, so a reader that took the effective
  // user would give 0 and fail.
  const std::string status =
      "Name:\tresolve\nUmask:\t0022\nPPid:\t1\nUid:\t1000\t0\t0\t0\nGid:\t100\t100\t100\t100\n";
  // The name comes from the exe link without " (deleted)", else from the last path part of
  // argv[0], else from comm without its newline. "quillmote-compa" is cut to 15 characters as the
  // kernel does, so argv[0] must win over it. A comm such as "kworker/0:1" stays whole despite its
  // slash.
  const struct {
    ProcessFiles files;
    Expected expected;
  } cases[] = {
      {{"own process", "/opt/resolve/bin/resolve", "/opt/resolve/bin/resolve\0-nogui\0"s, "resolve\n",
        status},
       {"resolve", {"/opt/resolve/bin/resolve", "-nogui"}, 1000}},
      {{"binary replaced while running", "/usr/bin/quillmote (deleted)", "quillmote\0serve\0"s, "quillmote\n",
        status},
       {"quillmote", {"quillmote", "serve"}, 1000}},
      {{"exe closed to us: argv[0] names it", "", "/usr/bin/quillmote-companion\0\0--port=1\0"s,
        "quillmote-compa\n", status},
       {"quillmote-companion", {"/usr/bin/quillmote-companion", "", "--port=1"}, 1000}},
      {{"kernel thread: its command name", "", "", "kworker/0:1\n", status}, {"kworker/0:1", {}, 1000}},
      {{"rewritten command line without its last NUL", "", "resolve\0a b"s, "resolve\n", status},
       {"resolve", {"resolve", "a b"}, 1000}},
      {{"ended meanwhile: no status", "", "", "", ""}, {"", {}, std::nullopt}},
      {{"Uid: line cut short", "", "x\0"s, "x\n", "Name:\tx\nUid:\t1000"}, {"x", {"x"}, std::nullopt}},
  };
  for (const auto& [files, expected] : cases) {
    const ProcessFolder folder(files);
    EXPECT_EQ(proc::executableName(folder.dir()), expected.executable) << files.what;
    EXPECT_EQ(proc::commandLine(folder.dir()), expected.arguments) << files.what;
    EXPECT_EQ(proc::realUid(folder.dir()), expected.uid) << files.what;
  }
}

}  // namespace
}  // namespace quillmote
