// The search of platform/program_files.hpp; the executable's folder from /proc/self/exe, which names the file
// actually running whatever argv[0] or the current folder say.
#include <system_error>

#include "platform/program_files.hpp"

namespace quillmote {

// Lists the places where a program file may lie, in order of preference, and picks the first that
// holds a regular file. An empty folder adds no candidate. With executableDir /opt/q/bin and
// relativeDir lib, a file f is sought at /opt/q/bin/f, then /opt/q/lib/f, then in installedDir.
std::vector<std::filesystem::path> programFileCandidates(const ProgramFilePlaces& places,
                                                         const std::filesystem::path& fileName) {
  std::vector<std::filesystem::path> candidates;
  if (!places.executableDir.empty()) {
    candidates.push_back(places.executableDir / fileName);
    candidates.push_back(places.executableDir.parent_path() / places.relativeDir / fileName);
  }
  if (!places.installedDir.empty()) candidates.push_back(places.installedDir / fileName);
  return candidates;
}

std::optional<std::filesystem::path> findProgramFile(const ProgramFilePlaces& places,
                                                     const std::filesystem::path& fileName) {
  for (std::filesystem::path& candidate : programFileCandidates(places, fileName)) {
    std::error_code ec;
    // With the error_code overload, a missing or unreadable candidate counts as no match instead
    // of throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return std::move(candidate);
  }
  return std::nullopt;
}

std::filesystem::path runningExecutableDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || !self.is_absolute() ? std::filesystem::path{} : self.parent_path();
}

}  // namespace quillmote
