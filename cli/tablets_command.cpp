// `quillmote tablets`: the paired tablets with their last contacts, and their renaming and removal, in the
// login keyring without its unlock prompt. A running companion sees the change through its keyring watch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/commands.hpp"
#include "cli/tablet_commands.hpp"
#include "companion/tablet_state.hpp"
#include "platform/platform.hpp"

namespace quillmote::cli {

namespace {

CommandText run(const TabletsOptions& options, Keychain& keychain, TabletState& state) {
  const auto now = std::chrono::system_clock::now();
  if (options.rename) return renameTabletCommand(keychain, *options.rename, options.newName, now);
  if (options.removeAll) return removeAllTabletsCommand(keychain, now);
  if (options.remove) return removeTabletCommand(keychain, *options.remove, now);
  return listTablets(keychain, state.read(), options.json, now);
}

}  // namespace

int runTablets(const TabletsOptions& options) {
  Platform platform = makeLinuxPlatform();
  TabletState state(tabletStateFile(), [](const std::string& fault) { complain(fault); });
  const CommandText said = run(options, *platform.keychain, state);
  std::fputs(said.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(said.err.c_str(), stderr);
  // A removed tablet's last address is kept no longer than the tablet.
  if (!said.removed.empty()) {
    state.forgetAllBut([&said](const std::string& tablet) {
      return std::find(said.removed.begin(), said.removed.end(), tablet) == said.removed.end();
    });
    (void)state.flush();
  }
  return said.status;
}

}  // namespace quillmote::cli
