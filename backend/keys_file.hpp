#pragma once
// The user's keys.conf ($XDG_CONFIG_HOME/quillmote/keys.conf, else ~/.config/quillmote/keys.conf): read when
// the companion starts and again before each command, so that a file changed while it runs counts from the
// next command. Reads the file and the two variables only. KeysFile is used from one thread (the backend's
// desktop thread); the free functions anywhere.

#include <filesystem>
#include <string>
#include <variant>

#include "backend/key_map.hpp"

namespace quillmote {

// Where keys.conf is looked for; empty when neither XDG_CONFIG_HOME (an absolute path) nor HOME is set.
[[nodiscard]] std::filesystem::path keysFilePath();

// What the file says, or what is wrong with it ("keys.conf line N: …", or "keys.conf: cannot read …" for a
// file that exists and cannot be read, is not a regular file or is over 64 KiB). A missing file (or an empty
// path) is Resolve's default keys, unless mustExist.
[[nodiscard]] std::variant<KeyMap, std::string> readKeysFile(const std::filesystem::path& path,
                                                             bool mustExist = false);

class KeysFile {
 public:
  // An empty path: Resolve's default keys, always.
  explicit KeysFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The keys for the next command: the file as it is now; while it is bad, the keys last read from it
  // (Resolve's defaults at first), and its fault said once on standard error.
  [[nodiscard]] const KeyMap& current();

 private:
  std::filesystem::path path_;
  KeyMap keys_;
  std::string content_;  // the bytes keys_ was read from, once read_
  bool read_ = false;
  std::string lastFault_;
};

}  // namespace quillmote
