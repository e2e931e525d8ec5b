// `quillmote keys`: the key sent for each action that goes by key, Resolve's default or the user's from
// keys.conf; `--check [FILE]` only says whether a keys.conf is good.
#include <cstdio>
#include <string>
#include <variant>

#include "backend/key_map.hpp"
#include "backend/keys_file.hpp"
#include "cli/commands.hpp"

namespace quillmote::cli {

int runKeys(const KeysOptions& options) {
  const std::filesystem::path path = options.file ? std::filesystem::path(*options.file) : keysFilePath();
  // A file named on the command line must be there; the usual place may well hold none.
  const auto read = readKeysFile(path, options.file.has_value());
  if (const auto* fault = std::get_if<std::string>(&read)) {
    complain(*fault);
    return exitUsage;
  }
  if (options.check) {
    std::printf("%s: good\n", path.empty() ? "keys.conf" : path.c_str());
    return exitOk;
  }
  const KeyMap& keys = std::get<KeyMap>(read);
  std::printf("# The keys sent to Resolve; those marked keys.conf come from %s.\n",
              path.empty() ? "keys.conf" : path.c_str());
  for (const auto action : keyActions) {
    const std::string line = std::string(action) + " = " + keyText(keys.keyOf(action));
    std::printf("%-24s # %s\n", line.c_str(), keys.fromFile(action) ? "keys.conf" : "default");
  }
  return exitOk;
}

}  // namespace quillmote::cli
