#pragma once
// What `quillmote tablets` and the tablet side of `quillmote pair` decide and say, over the keychain they are
// given (a fake in tests): the list of tablets, a rename, a removal, and whose key a pairing code carries.
// Never prompts; a name or id that matches no tablet or several changes nothing. Use from one thread.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/tablet_state.hpp"
#include "platform/keychain.hpp"
#include "wire/bytes.hpp"

namespace quillmote::cli {

// What a command says and its exit status; out and err are whole lines (empty when nothing is said).
struct CommandText {
  int status = 0;
  std::string out;
  std::string err;
  std::vector<std::string> removed;  // the ids of the tablets it removed (whose kept contacts may go)
};

// `quillmote tablets [--json]`: every tablet, oldest paired first, with its last contact from contacts (by
// tablet id). Never makes a tablet; the item of a single key of earlier versions is moved as every reader
// moves it.
[[nodiscard]] CommandText listTablets(Keychain& keychain, const std::map<std::string, KeptContact>& contacts,
                                      bool json, std::chrono::system_clock::time_point now);

// `quillmote tablets rename NAME NEW`.
[[nodiscard]] CommandText renameTabletCommand(Keychain& keychain, std::string_view nameOrId,
                                              std::string_view newName,
                                              std::chrono::system_clock::time_point now);

// `quillmote tablets remove NAME`.
[[nodiscard]] CommandText removeTabletCommand(Keychain& keychain, std::string_view nameOrId,
                                              std::chrono::system_clock::time_point now);

// `quillmote tablets remove --all`.
[[nodiscard]] CommandText removeAllTabletsCommand(Keychain& keychain,
                                                  std::chrono::system_clock::time_point now);

// Which tablet `quillmote pair` shows the code of: a new one (--add NAME), the one named (--tablet NAME), or
// with neither the only one there is; with newKey, that tablet's key is replaced first.
struct PairTablet {
  std::optional<std::string> add;
  std::optional<std::string> tablet;
  bool newKey = false;
};

// The key the code carries (when said.status is 0 and said holds nothing), or what to say instead. A plain
// `pair` on a keyring without any tablet pairs "Tablet 1", as the companion's first start does.
struct PairKey {
  CommandText said;
  PairingKey key{};  // zeros unless said.status is 0
};
[[nodiscard]] PairKey pairingKeyFor(Keychain& keychain, const PairTablet& which,
                                    std::chrono::system_clock::time_point now);

// text with each control character, line break and byte that is not UTF-8 shown as U+FFFD, so that a name
// another program put into the keyring cannot steer the terminal.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace quillmote::cli
