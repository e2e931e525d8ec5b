// See tablet_commands.hpp. Every command reads the tablets through loadTablets first, so that all of them
// see the same tablets the window and serve see, and checks what it was given against them before it changes
// anything.
#include "cli/tablet_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/key_file_keychain.hpp"
#include "companion/tablet_keyring.hpp"
#include "wire/shared_key.hpp"
#include "wire/utf8.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::cli {
namespace {

// Digits of an id shown to people, and the width of the table's ID column; the JSON listing and
// the removed ids carry the full id.
constexpr std::size_t shortIdDigits = 8;
constexpr const char* addHint = "add one with `quillmote pair --add NAME`";

// The fields of CommandText are filled by position: status, text for standard output, text for
// standard error, ids of removed tablets.
CommandText saying(std::string out) {
  return {exitOk, std::move(out), {}, {}};
}

CommandText failing(int status, std::string err) {
  return {status, {}, std::move(err), {}};
}

// Adds the line end, unlike failing(), whose callers must bring their own.
CommandText usage(const std::string& text) {
  return failing(exitUsage, text + "\n");
}

// A keyring that is locked or failed, in the words pair has always used.
CommandText keyringFault(TabletsOutcome outcome) {
  // Only locked has a text of its own; any other outcome gets the general key error, so callers
  // rule out success first.
  if (outcome == TabletsOutcome::locked) return failing(exitFailed, std::string(lockedKeyringText) + "\n");
  return failing(exitFailed, std::string(WireError(WireError::key).message()) + "\n");
}

std::string shortId(const PairedTablet& tablet) {
  return tablet.id.substr(0, shortIdDigits);
}

// "Studio iPad" (1a2b3c4d)
std::string named(const PairedTablet& tablet) {
  // The name comes from the keyring and is filtered by printable() so that control characters in
  // it do not reach the terminal.
  return "\"" + printable(tablet.name) + "\" (" + shortId(tablet) + ")";
}

// Counts code points rather than bytes, so that "José" counts as 4 and not 5 when columns are
// aligned. Text that does not decode falls back to its byte count.
std::size_t characters(std::string_view text) {
  const auto points = Utf8::decode(text);
  return points ? points->size() : text.size();
}

// Text longer than the width is kept whole, and two spaces always follow: "ID" at width 8 becomes
// 10 characters. The comparison guards the unsigned subtraction, which would otherwise wrap to a
// huge count.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t have = characters(text);
  return text + std::string(width > have ? width - have : 0, ' ') + "  ";
}

std::string contactText(const std::map<std::string, KeptContact>& contacts, const PairedTablet& tablet) {
  // Contacts are keyed by the full tablet id, not by the short one that is shown.
  const auto found = contacts.find(tablet.id);
  if (found == contacts.end()) return "never";
  return utcText(found->second.at) + " from " + printable(found->second.address);
}

std::string table(const std::vector<PairedTablet>& tablets,
                  const std::map<std::string, KeptContact>& contacts) {
  // Starts at the width of the heading "NAME", so shorter names do not pull the column in; "Studio
  // iPad" widens it to 11. Widths are measured on the printable form because that is what gets
  // printed.
  std::size_t nameWidth = 4;
  for (const auto& tablet : tablets) nameWidth = std::max(nameWidth, characters(printable(tablet.name)));
  // The sample only supplies the length of such a timestamp, 20 characters.
  const std::size_t pairedWidth = std::string_view("2027-01-04T05:10:23Z").size();
  std::string text = padded("ID", shortIdDigits) + padded("NAME", nameWidth) + padded("PAIRED", pairedWidth) +
                     "LAST CONTACT\n";
  for (const auto& tablet : tablets) {
    text += padded(shortId(tablet), shortIdDigits) + padded(printable(tablet.name), nameWidth) +
            padded(printable(tablet.paired), pairedWidth) + contactText(contacts, tablet);
    if (!tablet.key) text += "  (its key is not 32 bytes: it opens nothing)";
    text += "\n";
  }
  return text;
}

std::string json(const std::vector<PairedTablet>& tablets,
                 const std::map<std::string, KeptContact>& contacts) {
  // Made an array explicitly so that no tablets print as [] rather than null.
  auto list = nlohmann::json::array();
  for (const auto& tablet : tablets) {
    // Stays null for a tablet without a kept contact, so the lastContact field is present either
    // way.
    nlohmann::json contact = nullptr;
    if (const auto found = contacts.find(tablet.id); found != contacts.end()) {
      contact = {{"at", utcText(found->second.at)},
                 {"address", found->second.address},
                 {"action", found->second.action}};
    }
    list.push_back({{"id", tablet.id},
                    {"name", tablet.name},
                    {"paired", tablet.paired},
                    {"lastContact", contact},
                    {"keyUsable", tablet.key.has_value()}});
  }
  // Names go in unfiltered, as JSON escapes control characters itself. The replace handler matters
  // for invalid UTF-8: with the default one dump() would throw.
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void wipeKeys(std::vector<PairedTablet>& tablets) {
  for (auto& tablet : tablets) {
    if (tablet.key) wipe(*tablet.key);
  }
}

// The tablets as every reader sees them; their keys are wiped when the command is done (a caller that needs
// one copies it first).
struct Loaded {
  TabletsLoad load;
  explicit Loaded(TabletsLoad loaded) : load(std::move(loaded)) {}
  // Runs on every return path, early ones included. Whatever points into tablets() must not
  // outlive this object, and a key taken from it must be copied before the command returns.
  ~Loaded() { wipeKeys(load.tablets); }
  // Deleting the copy also leaves the type without a move, so the keys stay in the one object that
  // wipes them.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  [[nodiscard]] bool done() const { return load.outcome == TabletsOutcome::done; }
  [[nodiscard]] const std::vector<PairedTablet>& tablets() const { return load.tablets; }
};

// A change to one tablet's item that did not come to done.
CommandText changeFault(TabletsOutcome outcome, const PairedTablet& tablet) {
  // A locked keyring is not about this tablet, so it gets the general text; other failures name
  // the tablet.
  if (outcome == TabletsOutcome::locked) return keyringFault(outcome);
  return failing(exitFailed, "The login keyring did not change the tablet " + named(tablet) + ".\n");
}

CommandText chooseAmong(const std::vector<PairedTablet>& tablets) {
  std::string text =
      "Several tablets are paired; choose one with --tablet NAME (its name, or its id's first "
      "digits):\n";
  for (const auto& tablet : tablets) text += "  " + shortId(tablet) + "  " + printable(tablet.name) + "\n";
  return failing(exitUsage, text);
}

}  // namespace

// Copies the text sequence by sequence, putting one replacement character in place of each invalid
// byte and each control character. An escape character ahead of "[m" is replaced while "[m" stays
// as plain text.
std::string printable(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8::sequenceLength(text, at);
    if (length == 0) {
      shown += replacement;
      // Steps over a single byte so that the scan resumes at the next possible sequence; without
      // it the loop would not end.
      ++at;
      continue;
    }
    const auto point = Utf8::decode(text.substr(at, length));
    const char32_t c = point ? point->front() : 0;
    if (Utf8::isControl(c)) {
      shown += replacement;
    } else {
      shown += text.substr(at, length);
    }
    at += length;
  }
  return shown;
}

CommandText listTablets(Keychain& keychain, const std::map<std::string, KeptContact>& contacts, bool asJson,
                        std::chrono::system_clock::time_point now) {
  // The false asks for no first tablet to be made, so listing an empty keyring leaves it empty.
  const Loaded loaded(loadTablets(keychain, false, now));
  if (!loaded.done()) return keyringFault(loaded.load.outcome);
  // Must come before the test for no tablets: a program reading the JSON gets an empty list, not
  // the sentence meant for people.
  if (asJson) return saying(json(loaded.tablets(), contacts));
  if (loaded.tablets().empty()) return saying(std::string("No tablet is paired; ") + addHint + ".\n");
  return saying(table(loaded.tablets(), contacts));
}

CommandText renameTabletCommand(Keychain& keychain, std::string_view nameOrId, std::string_view newName,
                                std::chrono::system_clock::time_point now) {
  const Loaded loaded(loadTablets(keychain, false, now));
  if (!loaded.done()) return keyringFault(loaded.load.outcome);
  // found.tablet points into loaded, so it is valid until the command returns.
  const TabletFound found = findTablet(nameOrId, loaded.tablets());
  if (found.tablet == nullptr) return usage(printable(found.fault));
  // Checked ahead of renameTablet, so a refused name leaves the keyring untouched.
  if (auto fault = tabletNameFault(newName, loaded.tablets(), found.tablet->id)) {
    return usage(printable(*fault));
  }
  const TabletsOutcome renamed = renameTablet(keychain, found.tablet->id, newName);
  if (renamed != TabletsOutcome::done) return changeFault(renamed, *found.tablet);
  // The loaded list is not updated by the rename, so named() still gives the old name here. The
  // new one is shown as tabletName() returns it, not as it was typed.
  return saying("Renamed the tablet " + named(*found.tablet) + " to \"" + printable(tabletName(newName)) +
                "\".\n");
}

CommandText removeTabletCommand(Keychain& keychain, std::string_view nameOrId,
                                std::chrono::system_clock::time_point now) {
  const Loaded loaded(loadTablets(keychain, false, now));
  if (!loaded.done()) return keyringFault(loaded.load.outcome);
  const TabletFound found = findTablet(nameOrId, loaded.tablets());
  if (found.tablet == nullptr) return usage(printable(found.fault));
  const TabletsOutcome removed = removeTablet(keychain, found.tablet->id);
  if (removed != TabletsOutcome::done) return changeFault(removed, *found.tablet);
  // The full id goes back in the last field, which tells the caller which tablet is gone.
  return {exitOk,
          "Removed the tablet " + named(*found.tablet) +
              ": it can no longer control this computer. Other tablets keep working.\n",
          {},
          {found.tablet->id}};
}

CommandText removeAllTabletsCommand(Keychain& keychain, std::chrono::system_clock::time_point now) {
  const Loaded loaded(loadTablets(keychain, false, now));
  if (!loaded.done()) return keyringFault(loaded.load.outcome);
  const auto& tablets = loaded.tablets();
  if (tablets.empty()) return saying("No tablet was paired.\n");
  CommandText said{exitOk, {}, {}, {}};
  // Walks the list loaded at the start, so removing items from the keyring does not disturb the
  // loop.
  for (const auto& tablet : tablets) {
    const TabletsOutcome removed = removeTablet(keychain, tablet.id);
    if (removed != TabletsOutcome::done) {
      // Stops at the first failure but keeps what was already achieved. If the second of three
      // fails, out and removed hold the first, the error names the second, and the third is not
      // tried.
      CommandText fault = changeFault(removed, tablet);
      fault.out = said.out;
      fault.removed = said.removed;
      return fault;
    }
    said.out += "Removed the tablet " + named(tablet) + ".\n";
    said.removed.push_back(tablet.id);
  }
  said.out += std::string("No tablet can control this computer now; ") + addHint + ".\n";
  return said;
}

// On success the key is filled in and said is left as constructed; on failure said holds the
// fault. The caller receives a copy of the secret that Loaded does not cover, and has to wipe it,
// as runPair does.
PairKey pairingKeyFor(Keychain& keychain, const PairTablet& which,
                      std::chrono::system_clock::time_point now) {
  PairKey chosen;
  // Only a plain `pair` makes the first tablet: naming one, or asking for a new key, presumes one exists.
  const bool makeFirst = !which.add && !which.tablet && !which.newKey;
  const Loaded loaded(loadTablets(keychain, makeFirst, now));
  if (!loaded.done()) {
    chosen.said = keyringFault(loaded.load.outcome);
    return chosen;
  }
  const auto& tablets = loaded.tablets();

  // Adding is settled first and returns, so which.tablet and which.newKey have no effect alongside
  // it.
  if (which.add) {
    TabletAdded added = addTablet(keychain, tablets, *which.add, now);
    if (!added.fault.empty()) {
      chosen.said = usage(printable(added.fault));
    } else if (added.outcome != TabletsOutcome::done || !added.tablet.key) {
      // The outcome may be done here with the key absent; keyringFault then gives the general key
      // error.
      chosen.said = keyringFault(added.outcome);
    } else {
      chosen.key = *added.tablet.key;
    }
    // The added tablet is not part of loaded, so its key has to be wiped here, whether or not it
    // was used.
    if (added.tablet.key) wipe(*added.tablet.key);
    return chosen;
  }

  const PairedTablet* tablet = nullptr;
  // Possible when a tablet was named or a new key asked for, since no first tablet is made then.
  // The test also protects tablets.front() below.
  if (tablets.empty()) {
    chosen.said = usage(std::string("No tablet is paired; ") + addHint + ".");
    return chosen;
  }
  if (which.tablet) {
    const TabletFound found = findTablet(*which.tablet, tablets);
    if (found.tablet == nullptr) {
      chosen.said = usage(printable(found.fault));
      return chosen;
    }
    tablet = found.tablet;
  } else if (tablets.size() > 1) {
    // Without --tablet the choice is made only when a single tablet exists; with several, even
    // --new-key is refused rather than replacing the key of a guessed one.
    chosen.said = chooseAmong(tablets);
    return chosen;
  } else {
    tablet = &tablets.front();
  }

  // Handled before the test for a missing key, so that a tablet whose stored key is unusable can
  // still be given a new one, as the message below advises.
  if (which.newKey) {
    // In place of its stored one, in one store: the old secret stays until the new one is in.
    TabletKeyMade made = replaceTabletKey(keychain, tablet->id);
    if (made.outcome != TabletsOutcome::done) {
      chosen.said = changeFault(made.outcome, *tablet);
    } else {
      chosen.key = made.key;
    }
    // Wiped on both paths, after the copy into chosen.
    wipe(made.key);
    return chosen;
  }
  if (!tablet->key) {
    chosen.said =
        failing(exitFailed,
                "The key of the tablet " + named(*tablet) +
                    " is not 32 bytes, so no tablet can pair with it; give it a new one with `quillmote pair "
                    "--new-key --tablet " +
                    shortId(*tablet) + "`.\n");
    return chosen;
  }
  // Copied while loaded is still alive; its destructor wipes the original on return.
  chosen.key = *tablet->key;
  return chosen;
}

}  // namespace quillmote::cli
