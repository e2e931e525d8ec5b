// Reading keys.conf; see keys_file.hpp. The file is read whole on each use (a few hundred bytes, some
// microseconds) and parsed again only when its bytes changed: a change within the same second, or one that
// keeps its size, still counts.
#include "backend/keys_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmote {
namespace {

constexpr std::size_t largestFile = std::size_t{64} * 1024;

struct Text {
  bool missing = false;
  std::string content;
  std::string fault;
};

Text readText(const std::filesystem::path& path) {
  Text text;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) {
    text.missing = errno == ENOENT || errno == ENOTDIR;
    text.fault = "keys.conf: cannot read " + path.string() + ": " + std::strerror(errno);
    return text;
  }
  char buffer[4096];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.content.append(buffer, got);
    if (text.content.size() > largestFile) {
      text.fault = "keys.conf: cannot read " + path.string() + ": larger than 64 KiB";
      return text;
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) {
    // A directory opens, and its read fails here (EISDIR).
    text.fault = "keys.conf: cannot read " + path.string() + ": " + std::strerror(errno);
  }
  return text;
}

}  // namespace

std::filesystem::path keysFilePath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "quillmote" / "keys.conf";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".config" / "quillmote" / "keys.conf";
  }
  return {};
}

std::variant<KeyMap, std::string> readKeysFile(const std::filesystem::path& path, bool mustExist) {
  if (path.empty()) return KeyMap{};
  Text text = readText(path);
  if (text.missing && !mustExist) return KeyMap{};
  if (!text.fault.empty()) return text.fault;
  return parseKeyMap(text.content);
}

const KeyMap& KeysFile::current() {
  if (path_.empty()) return keys_;
  Text text = readText(path_);
  if (text.missing) {
    text = Text{};  // no file: Resolve's defaults, as for an empty one
  }
  if (text.fault.empty() && read_ && text.content == content_) return keys_;
  std::variant<KeyMap, std::string> parsed =
      text.fault.empty() ? parseKeyMap(text.content) : std::variant<KeyMap, std::string>(text.fault);
  if (auto* keys = std::get_if<KeyMap>(&parsed)) {
    keys_ = *keys;
    content_ = std::move(text.content);
    read_ = true;
    lastFault_.clear();
  } else if (auto& fault = std::get<std::string>(parsed); fault != lastFault_) {
    std::fprintf(stderr, "quillmote: %s; the keys stay as they were\n", fault.c_str());
    lastFault_ = std::move(fault);
  }
  return keys_;
}

}  // namespace quillmote
