// Finding Resolve in a process table: a folder laid out like /proc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_resolve_apps.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;     // the folder name, normally a pid
  std::string exe;      // target of the exe link; empty: no readable link
  std::string cmdline;  // raw, NUL-separated
  std::string comm;
};

struct ScanCase {
  const char* what;
  std::vector<Entry> entries;
  std::optional<pid_t> expected;
};

class ProcTable {
 public:
  explicit ProcTable(const std::vector<Entry>& entries) {
    std::string pattern = (fs::temp_directory_path() / "quillmote-proc-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const auto& entry : entries) {
      const fs::path dir = root_ / entry.name;
      fs::create_directories(dir);
      if (!entry.exe.empty()) fs::create_symlink(entry.exe, dir / "exe");
      std::ofstream(dir / "cmdline", std::ios::binary) << entry.cmdline;
      std::ofstream(dir / "comm", std::ios::binary) << entry.comm;
    }
  }
  ~ProcTable() { fs::remove_all(root_); }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

using namespace std::string_literals;

TEST(X11ResolveAppsFirst, FindsTheLowestResolveProcess) {
  const ScanCase cases[] = {
      {"no processes", {}, std::nullopt},
      {"other programs only",
       {{"10", "/usr/bin/bash", "bash\0"s, "bash\n"}, {"11", "/opt/resolve/bin/resolver", "", "resolver\n"}},
       std::nullopt},
      {"installed Resolve",
       {{"10", "/usr/bin/bash", "", ""}, {"12", "/opt/resolve/bin/resolve", "", ""}},
       12},
      {"lowest pid, not first in name order",
       {{"300", "/opt/resolve/bin/resolve", "", ""}, {"40", "/opt/resolve/bin/resolve", "", ""}},
       40},
      {"binary replaced while running", {{"7", "/opt/resolve/bin/resolve (deleted)", "", ""}}, 7},
      {"exe unreadable: argv[0]", {{"8", "", "/opt/resolve/bin/resolve\0-nogui\0"s, "Resolve-main\n"}}, 8},
      {"exe and argv unreadable: command name", {{"9", "", "", "resolve\n"}}, 9},
      {"readable exe wins over argv[0]",
       {{"9", "/usr/bin/python3", "resolve\0"s, "resolve\n"}},
       std::nullopt},
      {"name differs in case", {{"5", "/opt/resolve/bin/Resolve", "", ""}}, std::nullopt},
      {"folders that are not processes",
       {{"self", "/opt/resolve/bin/resolve", "", ""},
        {"12a", "/opt/resolve/bin/resolve", "", ""},
        {"0", "/opt/resolve/bin/resolve", "", ""}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const ProcTable table(c.entries);
    const auto found = X11ResolveApps(table.root()).first();
    EXPECT_EQ(found ? std::optional<pid_t>(found->pid) : std::nullopt, c.expected) << c.what;
  }
}

TEST(X11ResolveAppsFirst, GivesNothingWhenTheTableCannotBeRead) {
  EXPECT_FALSE(X11ResolveApps("/nonexistent/quillmote-proc").first());
}

}  // namespace
}  // namespace quillmote
