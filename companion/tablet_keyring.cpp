// See tablet_keyring.hpp. Secrets read from the keyring are wiped as soon as they are copied into a
// PairingKey (or found unusable); the caller holds the one copy it needs.
#include "companion/tablet_keyring.hpp"

#include <QString>
#include <algorithm>
#include <type_traits>
#include <variant>

#include "wire/random.hpp"
#include "wire/shared_key.hpp"
#include "wire/utf8.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {
namespace {

// Only these six ASCII characters are trimmed, and only at the ends of a name; a no-break space
// stays part of it.
constexpr std::string_view spaces = " \t\n\r\f\v";

// Compares as QString so that case is ignored beyond ASCII too: "Büro" and "BÜRO" are one name.
bool sameName(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) ==
         0;
}

// Serves both TabletItem and PairedTablet lists. except is an id, not a name: the tablet being
// renamed must not clash with itself.
template <class Tablets>
bool nameTaken(std::string_view name, const Tablets& tablets, std::string_view except = {}) {
  return std::any_of(tablets.begin(), tablets.end(),
                     [&](const auto& tablet) { return tablet.id != except && sameName(tablet.name, name); });
}

// "Tablet N", N from first up, that no tablet is named.
template <class Tablets>
std::string firstFreeName(const Tablets& tablets, std::size_t first) {
  // Ends without a bound of its own: k tablets can occupy at most k numbers, so a free one turns
  // up within k + 1 tries.
  for (std::size_t n = first;; ++n) {
    std::string name = "Tablet " + std::to_string(n);
    if (!nameTaken(name, tablets)) return name;
  }
}

// A tablet that is not in the keyring counts as failed, so callers tell apart only done, locked
// and failed.
TabletsOutcome outcomeOf(KeychainChange change) {
  switch (change) {
    case KeychainChange::done:
      return TabletsOutcome::done;
    case KeychainChange::locked:
      return TabletsOutcome::locked;
    case KeychainChange::notFound:
    case KeychainChange::failed:
      break;
  }
  return TabletsOutcome::failed;
}

// Empties the item: its strings are moved out and its secret wiped. A secret of the wrong length
// leaves key unset, yet the tablet stays listed, so it can still be seen and removed.
PairedTablet pairedFrom(TabletItem& item) {
  PairedTablet tablet{std::move(item.id), std::move(item.name), std::move(item.paired), std::nullopt};
  if (item.secret.size() == pairingKeySize) {
    tablet.key.emplace();
    std::copy(item.secret.begin(), item.secret.end(), tablet.key->begin());
  }
  wipe(item.secret);
  return tablet;
}

void wipeAll(std::vector<TabletItem>& items) {
  for (auto& item : items) wipe(item.secret);
}

// The old item of a single key made a tablet: stored as a tablet first, removed after. The tablet item is not
// made again when one holds the same secret already (an earlier move stopped before its removal).
TabletsOutcome moveOldItem(Keychain& keychain, std::vector<TabletItem>& items, Bytes& old,
                           std::chrono::system_clock::time_point now) {
  const bool moved =
      std::any_of(items.begin(), items.end(), [&](const TabletItem& item) { return item.secret == old; });
  if (!moved) {
    // The id, name and time are new, but the secret is the old one, so a tablet already paired
    // with it keeps working. The name is "Tablet 1", or "Tablet 2" if an item already has that
    // name.
    TabletItem tablet{newTabletId(), firstFreeName(items, 1), utcText(now), old};
    // Returning here skips the removal below; the old item still holds the key, and the next load
    // can try the move again.
    if (const auto change = keychain.addTablet(tablet); change != KeychainChange::done) {
      wipe(tablet.secret);
      return outcomeOf(change);
    }
    items.push_back(std::move(tablet));
  }
  // A removal that fails leaves both items: the next read moves nothing and tries the removal again.
  (void)keychain.removePairingKey();
  return TabletsOutcome::done;
}

}  // namespace

// All or nothing: tablets are returned only when both reads, and any move or first pairing, came
// out as done. The tablet items are read first because what happens to the old single-key item
// depends on them.
TabletsLoad loadTablets(Keychain& keychain, bool makeFirst, std::chrono::system_clock::time_point now) {
  TabletsLookup lookup = keychain.readTablets();
  if (std::holds_alternative<KeychainLocked>(lookup)) return {TabletsOutcome::locked, {}};
  auto* found = std::get_if<std::vector<TabletItem>>(&lookup);
  if (found == nullptr) return {};
  std::vector<TabletItem>& items = *found;

  KeychainLookup old = keychain.readPairingKey();
  TabletsOutcome outcome = TabletsOutcome::done;
  // A locked or failed read of the old item fails the whole load, even when tablets were read: its
  // key might be one that still has to be moved.
  if (std::holds_alternative<KeychainLocked>(old)) {
    outcome = TabletsOutcome::locked;
  } else if (std::holds_alternative<KeychainFailure>(old)) {
    outcome = TabletsOutcome::failed;
  } else if (auto* bytes = std::get_if<Bytes>(&old)) {
    // With tablets present, an old item of another length is passed over: it stays in the keyring
    // and the load succeeds without it.
    if (bytes->size() == pairingKeySize) {
      try {
        outcome = moveOldItem(keychain, items, *bytes, now);
      } catch (const WireError&) {
        outcome = TabletsOutcome::failed;
      }
    } else if (items.empty()) {
      // Someone else's value under our name, and nothing else to serve: leave it for the user to look at.
      outcome = TabletsOutcome::failed;
    }
    wipe(*bytes);
  } else if (items.empty() && makeFirst) {
    try {
      TabletItem first{newTabletId(), "Tablet 1", utcText(now), {}};
      PairingKey key = Wire::makeKey();
      first.secret.assign(key.begin(), key.end());
      // The item now has its own copy, so this one is wiped before the keyring call, whatever that
      // returns.
      wipe(key);
      outcome = outcomeOf(keychain.addTablet(first));
      if (outcome == TabletsOutcome::done) {
        // Listed only once stored, so no key is handed out that the next start could not read
        // back.
        items.push_back(std::move(first));
      } else {
        wipe(first.secret);
      }
    } catch (const WireError&) {
      outcome = TabletsOutcome::failed;
    }
  }
  // pairedFrom, which otherwise wipes each secret, is not reached on this path.
  if (outcome != TabletsOutcome::done) {
    wipeAll(items);
    return {outcome, {}};
  }

  TabletsLoad load{TabletsOutcome::done, {}};
  load.tablets.reserve(items.size());
  for (auto& item : items) load.tablets.push_back(pairedFrom(item));
  // The pairing time is compared as text; the id settles ties, so tablets paired at the same time
  // keep one order on every load.
  std::sort(load.tablets.begin(), load.tablets.end(), [](const PairedTablet& a, const PairedTablet& b) {
    return a.paired != b.paired ? a.paired < b.paired : a.id < b.id;
  });
  return load;
}

// For " Desk \n", first is 1 and last is 4, so four characters from 1 are kept: "Desk". A name of
// nothing but spaces becomes empty, which tabletNameFault refuses.
std::string tabletName(std::string_view name) {
  const auto first = name.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const auto last = name.find_last_not_of(spaces);
  return std::string(name.substr(first, last - first + 1));
}

// Judges the trimmed name, the same form addTablet and renameTablet store. UTF-8 is checked before
// names are compared, since QString would replace malformed bytes and could make different names
// look equal. Passing the tablet's own id as renaming lets it change just the case of its name.
std::optional<std::string> tabletNameFault(std::string_view given, const std::vector<PairedTablet>& tablets,
                                           std::string_view renaming) {
  const std::string name = tabletName(given);
  if (name.empty()) return "Give the tablet a name.";
  const auto points = Utf8::decode(name);
  if (!points) return "A tablet's name must be UTF-8 text.";
  // The limit counts decoded characters, not bytes: a precomposed "é" takes two bytes but counts
  // once.
  if (points->size() > longestTabletName) {
    return "A tablet's name is at most " + std::to_string(longestTabletName) + " characters.";
  }
  if (std::any_of(points->begin(), points->end(), Utf8::isControl))
    return "A tablet's name cannot hold control characters or line breaks.";
  if (nameTaken(name, tablets, renaming)) return "Another tablet is named \"" + name + "\".";
  return std::nullopt;
}

// Starts after the count, so gaps are not filled: with "Tablet 1" and "Tablet 3" the search starts
// at 3, finds it taken and gives "Tablet 4".
std::string defaultTabletName(const std::vector<PairedTablet>& tablets) {
  return firstFreeName(tablets, tablets.size() + 1);
}

// The pointer returned points into tablets, so it holds only while that vector is alive and
// unchanged.
TabletFound findTablet(std::string_view nameOrId, const std::vector<PairedTablet>& tablets) {
  // Shorter input is matched against names only; a digit or two would fit too many ids.
  constexpr std::size_t shortestPrefix = 4;
  std::vector<const PairedTablet*> matches;
  for (const auto& tablet : tablets) {
    const bool byName = sameName(tablet.name, nameOrId);
    const bool byId = nameOrId.size() >= shortestPrefix && tablet.id.starts_with(nameOrId);
    if (byName || byId) matches.push_back(&tablet);
  }
  // A name said in full wins over an id prefix that happens to be another tablet's name.
  if (matches.size() > 1) {
    // Exact means the same case here. Given "cafe", a tablet named "cafe" beats one whose id
    // begins with cafe; were it named "Cafe", neither would be exact and both would be reported.
    std::vector<const PairedTablet*> exact;
    for (const auto* tablet : matches) {
      if (tablet->name == nameOrId || tablet->id == nameOrId) exact.push_back(tablet);
    }
    if (exact.size() == 1) matches = exact;
  }
  const std::string given(nameOrId);
  if (matches.empty()) return {nullptr, "No tablet is named \"" + given + "\" or has an id that begins so."};
  if (matches.size() > 1) {
    std::string which;
    for (const auto* tablet : matches) {
      which += (which.empty() ? "" : ", ") + tablet->name + " (" + tablet->id.substr(0, 8) + ")";
    }
    return {nullptr, "\"" + given + "\" matches several tablets: " + which + "; give more of the id."};
  }
  return {matches.front(), {}};
}

// The limit and the name are checked against the list passed in, not the keyring, so it must be
// current. Only those two refusals carry a text; when the key cannot be made or stored, the
// outcome alone tells.
TabletAdded addTablet(Keychain& keychain, const std::vector<PairedTablet>& tablets, std::string_view given,
                      std::chrono::system_clock::time_point now) {
  if (tablets.size() >= mostTablets) {
    return {TabletsOutcome::failed,
            std::to_string(mostTablets) + " tablets are paired, the most there can be; remove one first.",
            {}};
  }
  if (auto fault = tabletNameFault(given, tablets)) return {TabletsOutcome::failed, *fault, {}};
  TabletAdded added{TabletsOutcome::failed, {}, {}};
  try {
    TabletItem item{newTabletId(), tabletName(given), utcText(now), {}};
    PairingKey key = Wire::makeKey();
    item.secret.assign(key.begin(), key.end());
    wipe(key);
    added.outcome = outcomeOf(keychain.addTablet(item));
    if (added.outcome == TabletsOutcome::done) {
      added.tablet = pairedFrom(item);
    } else {
      wipe(item.secret);
    }
  } catch (const WireError&) {
    added.outcome = TabletsOutcome::failed;
  }
  return added;
}

// The new key is made before the keyring is touched, so a lack of random bytes leaves the stored
// key as it was.
TabletKeyMade replaceTabletKey(Keychain& keychain, std::string_view id) {
  TabletKeyMade made;
  try {
    made.key = Wire::makeKey();
  } catch (const WireError&) {
    return made;
  }
  made.outcome = outcomeOf(keychain.replaceTabletKey(id, made.key));
  // A key that was not stored must not reach the caller, who might show it as the tablet's.
  if (made.outcome != TabletsOutcome::done) wipe(made.key);
  return made;
}

// Trims but does not check: call tabletNameFault first, with this id as renaming.
TabletsOutcome renameTablet(Keychain& keychain, std::string_view id, std::string_view name) {
  return outcomeOf(keychain.renameTablet(id, tabletName(name)));
}

TabletsOutcome removeTablet(Keychain& keychain, std::string_view id) {
  return outcomeOf(keychain.removeTablet(id));
}

// Uses the first 16 random bytes, high half first, so 0xa7 gives "a7" and the id has 32 lower-case
// digits. It is not compared with existing ids; 128 random bits make a repeat negligible.
std::string newTabletId() {
  constexpr char digits[] = "0123456789abcdef";
  const auto bytes = Wire::randomBytes();
  std::string id;
  id.reserve(32);
  for (std::size_t i = 0; i < 16; ++i) {
    id += digits[bytes[i] >> 4];
    id += digits[bytes[i] & 0xf];
  }
  return id;
}

}  // namespace quillmote
