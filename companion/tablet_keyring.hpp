#pragma once
// The paired tablets in the login keyring, as the window, serve and the command line all see them: read
// (moving the item of a single key that earlier versions kept into a tablet of its own on the way), added,
// renamed, given a new key and removed, with the rules for their names. Call from one thread at a time;
// each call blocks for at most the keychain's bounded waits.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/tablet_state_format.hpp"  // utcText, the form of the paired date
#include "platform/keychain.hpp"
#include "wire/bytes.hpp"

namespace quillmote {

// At most this many tablets are paired: addTablet refuses another, and of more items (put there by another
// program) only the first this many that hold a key open requests.
inline constexpr std::size_t mostTablets = 32;
// A tablet's name is 1 to this many characters (Unicode code points).
inline constexpr std::size_t longestTabletName = 40;

struct PairedTablet {
  std::string id;  // 32 lowercase hexadecimal digits
  std::string name;
  std::string paired;  // UTC, e.g. "2027-01-04T05:10:23Z"
  // Its key, when its item holds exactly 32 bytes; nothing for an item of another length, which is listed
  // but opens nothing (and is never changed here but by the user's remove or new key).
  std::optional<PairingKey> key;
};

enum class TabletsOutcome { done, locked, failed };

struct TabletsLoad {
  TabletsOutcome outcome = TabletsOutcome::failed;
  // Every tablet item, oldest paired first (then by id); empty unless done.
  std::vector<PairedTablet> tablets;
};

// Reads every tablet. The item of a single key, when it holds 32 bytes, becomes the tablet "Tablet 1" (or
// the first free "Tablet N") first: its tablet item is stored first and the old item removed only after,
// and a tablet item that already holds its secret (a move stopped half-way) is not made again; so a tablet
// paired with it keeps working, and no key is lost wherever this stops. An old item of another length is
// left alone. With makeFirst, a keyring with no tablet item and no old item gets "Tablet 1" with a new key
// (what a first start does). locked: nothing was changed; failed: the keyring failed, or no random bytes.
[[nodiscard]] TabletsLoad loadTablets(Keychain& keychain, bool makeFirst,
                                      std::chrono::system_clock::time_point now);

// Why name cannot be a new tablet's (or, with renaming, that tablet's new) name, in a sentence for the user:
// blank, longer than longestTabletName, a control character, or the name of another tablet (letter case
// ignored). Nothing when it can. Leading and trailing spaces are not part of a name (see tabletName).
[[nodiscard]] std::optional<std::string> tabletNameFault(std::string_view name,
                                                         const std::vector<PairedTablet>& tablets,
                                                         std::string_view renaming = {});
// name without leading and trailing white space.
[[nodiscard]] std::string tabletName(std::string_view name);
// "Tablet N" for the smallest N from the number of tablets + 1 up that no tablet is named.
[[nodiscard]] std::string defaultTabletName(const std::vector<PairedTablet>& tablets);

// The one tablet that nameOrId names: its name (letter case ignored), or its id or a prefix of it of at
// least 4 digits. Otherwise the sentence that says none or several match.
struct TabletFound {
  const PairedTablet* tablet = nullptr;
  std::string fault;  // when tablet is null
};
[[nodiscard]] TabletFound findTablet(std::string_view nameOrId, const std::vector<PairedTablet>& tablets);

// A new tablet with a new random key and id, paired now, stored in the keyring. The name is checked first
// (tabletNameFault, and no more than mostTablets); fault then says why and nothing is stored.
struct TabletAdded {
  TabletsOutcome outcome = TabletsOutcome::failed;
  std::string fault;      // a name or count refused: outcome failed and nothing stored
  PairedTablet tablet{};  // when done
};
[[nodiscard]] TabletAdded addTablet(Keychain& keychain, const std::vector<PairedTablet>& tablets,
                                    std::string_view name, std::chrono::system_clock::time_point now);

// A new random key for the tablet with this id, in place of its old one (one step of the keyring). The new
// key when done; notFound is failed.
struct TabletKeyMade {
  TabletsOutcome outcome = TabletsOutcome::failed;
  PairingKey key{};  // when done; zeros otherwise
};
[[nodiscard]] TabletKeyMade replaceTabletKey(Keychain& keychain, std::string_view id);

[[nodiscard]] TabletsOutcome renameTablet(Keychain& keychain, std::string_view id, std::string_view name);
[[nodiscard]] TabletsOutcome removeTablet(Keychain& keychain, std::string_view id);

// A new tablet id: 32 lowercase hexadecimal digits from the system's random source. Throws WireError::key
// without random bytes.
[[nodiscard]] std::string newTabletId();

}  // namespace quillmote
