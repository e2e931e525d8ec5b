#pragma once
// Each tablet's last contact, kept across restarts in $XDG_STATE_HOME/quillmote/tablets.json (or
// ~/.local/state/quillmote/tablets.json): when, from which address, and the command it sent, by tablet id.
// Written whole into a new file beside it and renamed over it, so a crash leaves the old file or the new
// one, never half of one. A file that cannot be read as ours is set aside (renamed to tablets.json.bad,
// replacing an older one) and said once on standard error; so is a file that cannot be written. Neither is
// ever fatal: the contacts are then kept in memory only. Pure file I/O; call from one thread at a time (the
// GUI thread, or the command line's one).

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
  // of fault). clock: what "once a minute" is counted by.
  TabletState(
      std::optional<std::filesystem::path> file, std::function<void(const std::string&)> complain,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  // What the file holds now (read afresh; a bad file set aside), by tablet id.
  [[nodiscard]] std::map<std::string, KeptContact> read();

  // A contact of this tablet: kept in memory at once, and written with the file's others when this tablet's
  // last write is a minute or more ago (or it has none). True when it wrote.
  bool note(const std::string& tablet, const KeptContact& contact);
  // Writes what note kept and did not write yet (at a stop, or when the minute has passed); true when there
  // was something and it was written.
  bool flush();
  // When the earliest contact not yet written may be written; nothing when none waits.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> nextWrite() const;
  // Drops the contacts of tablets not in keep (removed ones) from the file at the next write.
  void forgetAllBut(const std::function<bool(const std::string& tablet)>& keep);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmote
