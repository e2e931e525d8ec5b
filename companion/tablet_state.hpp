#pragma once
// Each tablet's last contact, kept across restarts in $XDG_STATE_HOME/quillmote/tablets.json (or
// ~/.local/state/quillmote/tablets.json): when, from which address, and the command it sent, by tablet id.
// Written whole into a new file beside it and renamed over it, so a crash leaves the old file or the new
// one, never half of one. A file that cannot be read as ours (a link in its place among them: no link is
// followed) is set aside (renamed to tablets.json.bad, replacing an older one) and said once on standard
// error; so is a file that cannot be written. Neither is ever fatal: the contacts are then kept in memory
// only. Pure file I/O; call from one thread at a time (the GUI thread, or the command line's one).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillmote {

struct KeptContact {
  std::chrono::system_clock::time_point at;  // kept to the second
  std::string address;                       // as the user writes it: 10.0.0.2, 2001:db8::2
  std::string action;                        // the command it sent, e.g. "play"
  bool operator==(const KeptContact&) const = default;
};

// The file the contacts are kept in: from XDG_STATE_HOME when it is an absolute path, else from HOME;
// nothing without either.
[[nodiscard]] std::optional<std::filesystem::path> tabletStateFile();

class TabletState {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // complain: the one line said on standard error for a fault of the file (not called twice for one kind
  // of fault: one that cannot be read, one that cannot be written). clock: what "once a minute" is counted
  // by. beforeRename: called once the new file is written and synced, before it takes the old one's place
  // (where the tests stop a writer); nothing in the programs.
  TabletState(
      std::optional<std::filesystem::path> file, std::function<void(const std::string&)> complain,
      Clock clock = [] { return std::chrono::system_clock::now(); }, std::function<void()> beforeRename = {});

  // What the file holds now (read afresh; a bad file set aside), by tablet id.
  [[nodiscard]] std::map<std::string, KeptContact> read();

  // A contact of this tablet (a non-empty id): kept in memory at once, and written with the file's others
  // when this tablet's last write is a minute or more ago (or it has none). True when it wrote. A write
  // takes the file's contacts as they are then (another process may have written some), this one's over them.
  // A failed write is tried again no sooner than a minute later (or at flush).
  bool note(const std::string& tablet, const KeptContact& contact);
  // Writes what note kept and did not write yet, and what forgetAllBut dropped (at a stop, or at nextWrite);
  // true when there was something and it was written.
  bool flush();
  // When flush should run next: the earliest time a contact not yet written may be written (a minute after
  // that tablet's last write), or at once for what forgetAllBut dropped; nothing when nothing waits.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> nextWrite() const;
  // Drops the contacts of tablets not in keep (removed ones) from memory now and from the file at the next
  // write. keep is asked during this call only (about the tablets in memory and in the file now).
  void forgetAllBut(const std::function<bool(const std::string& tablet)>& keep);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmote
