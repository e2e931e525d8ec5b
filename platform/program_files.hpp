#pragma once
// Where a file that comes with the programs (a module, the Resolve script) is: beside the running executable,
// under the prefix it runs from, or where it was built to be installed. Safe on any thread; no state.

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmote {

struct ProgramFilePlaces {
  std::filesystem::path executableDir;  // the running executable's folder; empty: unknown
  std::filesystem::path relativeDir;    // the file's folder under an installed prefix ("share/quillmote")
  std::filesystem::path installedDir;   // the folder it was built to be installed to (absolute)
};

// In order: beside the executable (the build tree), then relativeDir under the executable folder's parent (an
// installed tree, wherever it was moved), then installedDir; the first two only when executableDir is known.
[[nodiscard]] std::vector<std::filesystem::path> programFileCandidates(const ProgramFilePlaces& places,
                                                                       const std::filesystem::path& fileName);

// The first of programFileCandidates that is a regular file (a link to one counts); nothing when none is.
[[nodiscard]] std::optional<std::filesystem::path> findProgramFile(const ProgramFilePlaces& places,
                                                                   const std::filesystem::path& fileName);

// The running executable's folder, absolute; empty when it cannot be told.
[[nodiscard]] std::filesystem::path runningExecutableDir();

}  // namespace quillmote
