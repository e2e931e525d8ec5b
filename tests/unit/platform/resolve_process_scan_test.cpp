// Finding Resolve in a process table: a folder laid out like /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/desktop/x11_resolve_apps.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;

// Whose process it is, as the Uid: line of its status file gives it (real, effective, saved, file system).
enum class Owner {
  us,
  other,
  realOursEffectiveOther,  // a set-user-id program we started
  realOtherEffectiveOurs,  // another user's, running with our rights
  unknown,                 // no status file: the process ended during the scan
};

struct Entry {
  std::string name;     // the folder name, normally a pid
  std::string exe;      // target of the exe link; empty: no readable link
  std::string cmdline;  // raw, NUL-separated
  std::string comm;
  Owner owner = Owner::us;
};

// A status file as the kernel writes it, cut to the lines around Uid:.
std::string statusFile(const Entry& entry) {
  const std::string ours = std::to_string(::getuid());
  const std::string theirs = std::to_string(::getuid() + 1);
  const auto uids = [](const std::string& real, const std::string& effective) {
    return "Uid:\t" + real + "\t" + effective + "\t" + effective + "\t" + effective + "\n";
  };
  std::string uidLine;
  switch (entry.owner) {
    case Owner::us:
      uidLine = uids(ours, ours);
      break;
    case Owner::other:
      uidLine = uids(theirs, theirs);
      break;
    case Owner::realOursEffectiveOther:
      uidLine = uids(ours, theirs);
      break;
    case Owner::realOtherEffectiveOurs:
      uidLine = uids(theirs, ours);
      break;
    case Owner::unknown:
      return {};
  }
  return "Name:\t" + entry.comm.substr(0, entry.comm.find('\n')) +
         "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + entry.name + "\nPid:\t" + entry.name +
         "\nPPid:\t1\nTracerPid:\t0\n" + uidLine + "Gid:\t100\t100\t100\t100\nFDSize:\t64\n";
}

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
    for (const auto& entry : entries) add(entry);
  }
  // A process starts, or takes the id of one that ended.
  void add(const Entry& entry) {
    const fs::path dir = root_ / entry.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!entry.exe.empty()) fs::create_symlink(entry.exe, dir / "exe");
    std::ofstream(dir / "cmdline", std::ios::binary) << entry.cmdline;
    std::ofstream(dir / "comm", std::ios::binary) << entry.comm;
    if (entry.owner != Owner::unknown) std::ofstream(dir / "status", std::ios::binary) << statusFile(entry);
  }
  void end(const std::string& name) { fs::remove_all(root_ / name); }
  ~ProcTable() { fs::remove_all(root_); }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

using namespace std::string_literals;

void expectScans(std::span<const ScanCase> cases) {
  for (const auto& c : cases) {
    const ProcTable table(c.entries);
    const auto found = X11ResolveApps(table.root()).first();
    EXPECT_EQ(found ? std::optional<pid_t>(found->pid) : std::nullopt, c.expected) << c.what;
  }
}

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
  expectScans(cases);
}

// Another user logged in on the same machine may run a Resolve of their own: keys and menus must go to ours.
TEST(X11ResolveAppsFirst, TakesOnlyTheProcessesOfItsOwnUser) {
  const std::string resolve = "/opt/resolve/bin/resolve";
  const ScanCase cases[] = {
      {"another user's Resolve has the lower pid",
       {{"40", resolve, "", "", Owner::other}, {"90", resolve, "", "", Owner::us}},
       90},
      {"only another user's Resolve", {{"40", "", resolve + "\0"s, "resolve\n", Owner::other}}, std::nullopt},
      {"the owner is the real user: ours running with other rights",
       {{"40", resolve, "", "", Owner::realOursEffectiveOther}},
       40},
      {"the owner is the real user: another's running with our rights",
       {{"40", resolve, "", "", Owner::realOtherEffectiveOurs}, {"41", resolve, "", "", Owner::us}},
       41},
      {"a process whose owner cannot be read",
       {{"40", resolve, "", "", Owner::unknown}, {"41", resolve, "", "", Owner::us}},
       41},
  };
  expectScans(cases);
}

// The Resolve found last is looked at first and kept while it runs; once it has quit, or its id belongs to
// another program, the next call scans the table again.
TEST(X11ResolveAppsFirst, KeepsTheResolveItFoundUntilItQuits) {
  const std::string resolve = "/opt/resolve/bin/resolve";
  ProcTable table({{"40", resolve, "", ""}, {"90", resolve, "", ""}});
  X11ResolveApps apps(table.root());
  const auto pidOf = [&apps]() -> std::optional<pid_t> {
    const auto found = apps.first();
    return found ? std::optional<pid_t>(found->pid) : std::nullopt;
  };
  EXPECT_EQ(pidOf(), 40);
  table.add({"20", resolve, "", ""});  // a second Resolve started later: the one in use stays
  EXPECT_EQ(pidOf(), 40);
  table.end("40");
  EXPECT_EQ(pidOf(), 20);
  table.add({"20", "/usr/bin/bash", "", ""});  // quit, and its id reused at once
  EXPECT_EQ(pidOf(), 90);
  table.add({"90", resolve, "", "", Owner::other});
  EXPECT_EQ(pidOf(), std::nullopt);
  table.add({"90", resolve, "", ""});
  EXPECT_EQ(pidOf(), 90);
}

TEST(X11ResolveAppsFirst, GivesNothingWhenTheTableCannotBeRead) {
  EXPECT_FALSE(X11ResolveApps("/nonexistent/quillmote-proc").first());
}

}  // namespace
}  // namespace quillmote
