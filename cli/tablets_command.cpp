// `quillmote tablets`: the paired tablets with their last contacts, and their renaming and removal, in the
// login keyring without its unlock prompt. A running companion sees the change through its keyring watch.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "cli/commands.hpp"
#include "cli/tablet_commands.hpp"
#include "companion/tablet_state.hpp"
#include "platform/platform.hpp"

namespace quillmote::cli {

namespace {

// The kept last contacts join the list once their file's reader is built.
std::map<std::string, KeptContact> keptContacts() {
  return {};
}

CommandText run(const TabletsOptions& options, Keychain& keychain) {
  const auto now = std::chrono::system_clock::now();
  if (options.rename) return renameTabletCommand(keychain, *options.rename, options.newName, now);
  if (options.removeAll) return removeAllTabletsCommand(keychain, now);
  if (options.remove) return removeTabletCommand(keychain, *options.remove, now);
  return listTablets(keychain, keptContacts(), options.json, now);
}

}  // namespace

int runTablets(const TabletsOptions& options) {
  Platform platform = makeLinuxPlatform();
  const CommandText said = run(options, *platform.keychain);
  std::fputs(said.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(said.err.c_str(), stderr);
  return said.status;
}

}  // namespace quillmote::cli
