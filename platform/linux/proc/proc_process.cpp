// A process's files under /proc; see proc_process.hpp.
#include "platform/linux/proc/proc_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "wire/system_call_error.hpp"

namespace quillmote::proc {
namespace {

std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The whole of a small file, or nothing of it when it cannot be read (the process has ended, say).
std::string readFile(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<uid_t> realUid(const std::filesystem::path& processDir) {
  const std::string status = readFile(processDir / "status");
  constexpr std::string_view label = "\nUid:";
  const std::size_t at = status.find(label);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = status.data() + at + label.size();
  const char* end = status.data() + status.size();
  while (begin != end && (*begin == '\t' || *begin == ' ')) ++begin;
  uid_t uid = 0;
  const auto [stop, error] = std::from_chars(begin, end, uid);
  if (error != std::errc{} || stop == end || (*stop != '\t' && *stop != ' ' && *stop != '\n')) {
    return std::nullopt;
  }
  return uid;
}

std::string executableName(const std::filesystem::path& processDir) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(processDir / "exe", error);
  if (!error) {
    std::string path = target.string();
    // A binary replaced on disk while running (an update) still is that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return baseName(path);
  }
  const std::string line = readFile(processDir / "cmdline");
  const std::string argv0 = line.substr(0, line.find('\0'));
  if (!argv0.empty()) return baseName(argv0);
  std::string command = readFile(processDir / "comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

std::vector<std::string> commandLine(const std::filesystem::path& processDir) {
  const std::string line = readFile(processDir / "cmdline");
  std::vector<std::string> arguments;
  // Each argument ends with a NUL; a process that rewrote its command line may leave the last one without.
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find('\0', at), line.size());
    arguments.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

}  // namespace quillmote::proc
