#pragma once
// What /proc tells of one process, read from its folder (/proc/PID, or a test's folder laid out like it):
// its real user, its executable's name and its command line. Each call reads afresh; a process that ended
// meanwhile reads as nothing. Safe on any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmote::proc {

// The real user id: the first number of the Uid: line of the status file (real, effective, saved, file
// system). Nothing when the file or the line cannot be read.
[[nodiscard]] std::optional<uid_t> realUid(const std::filesystem::path& processDir);

// The file name of the executable. The exe link is only readable for our own processes (or as root, and
// not for one that made itself non-dumpable); otherwise argv[0]'s file name, and for a process without one
// (a kernel thread) its command name. Empty when none can be read.
[[nodiscard]] std::string executableName(const std::filesystem::path& processDir);

// The command line, argv[0] first; empty when it cannot be read (or for a kernel thread).
[[nodiscard]] std::vector<std::string> commandLine(const std::filesystem::path& processDir);

}  // namespace quillmote::proc
