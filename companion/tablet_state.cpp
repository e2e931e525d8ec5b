// See tablet_state.hpp. Every read and write holds the folder's lock (LockedFolder), so that the window,
// serve and the command line, which may run at once, each write over the file as it is then and none sets
// aside a file another has just put in place.
#include "companion/tablet_state.hpp"

#include <cstdlib>
#include <set>
#include <variant>

#include "companion/tablet_state_format.hpp"
#include "platform/locked_folder.hpp"

namespace quillmote {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr auto writeEvery = 1min;
// 32 tablets, each with the longest action a request may carry, fit many times over.
constexpr std::size_t largestFile = std::size_t{8} << 20U;

}  // namespace

std::optional<fs::path> tabletStateFile() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return fs::path(state) / "quillmote" / "tablets.json";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "state" / "quillmote" / "tablets.json";
  }
  return std::nullopt;
}

struct TabletState::Impl {
  std::optional<fs::path> file;
  std::function<void(const std::string&)> complain;
  Clock clock;
  std::function<void()> beforeRename;

  std::map<std::string, KeptContact> kept;  // every contact noted here (and not forgotten)
  std::set<std::string> unwritten;          // tablets whose kept contact is not in the file yet
  std::map<std::string, system_clock::time_point> lastWrite;  // a write's time, tried or done, per tablet
  std::set<std::string> forgotten;                            // to drop from the file at the next write
  std::optional<system_clock::time_point> forgetDue;
  bool saidUnreadable = false;
  bool saidUnwritable = false;

  // The file's path; empty without one (no write or read reaches here then).
  [[nodiscard]] fs::path path() const { return file.value_or(fs::path()); }
  [[nodiscard]] std::string name() const { return path().filename().string(); }

  void sayOnce(bool& said, const std::string& line) {
    if (said) return;
    said = true;
    if (complain) complain(line);
  }

  // The file's contacts; a file that is not ours set aside (when it can be) and said.
  std::map<std::string, KeptContact> load(const LockedFolder& folder) {
    const LockedFolder::Read read = folder.read(name(), largestFile);
    if (read.missing) return {};
    std::string fault = read.fault;
    if (fault.empty()) {
      auto parsed = tabletStateFromText(read.text);
      if (auto* contacts = std::get_if<std::map<std::string, KeptContact>>(&parsed))
        return std::move(*contacts);
      fault = std::get<std::string>(parsed);
    }
    const std::string aside = name() + ".bad";
    if (const auto notMoved = folder.setAside(name(), aside)) {
      sayOnce(saidUnreadable, "quillmote: " + path().string() + " could not be read (" + fault +
                                  ") nor set aside (" + *notMoved +
                                  "); the tablets' last contacts are not shown.");
    } else {
      sayOnce(saidUnreadable, "quillmote: " + path().string() + " could not be read (" + fault +
                                  "); set aside as " + aside + ".");
    }
    return {};
  }

  bool write(system_clock::time_point now) {
    for (const auto& tablet : unwritten) lastWrite[tablet] = now;
    if (!forgotten.empty()) forgetDue = now + writeEvery;
    auto opened = LockedFolder::open(path().parent_path(), /*create=*/true);
    std::optional<std::string> fault;
    if (auto* folder = std::get_if<LockedFolder>(&opened)) {
      std::map<std::string, KeptContact> contacts = load(*folder);
      for (const auto& tablet : forgotten) contacts.erase(tablet);
      for (const auto& [tablet, contact] : kept) {
        // Another process may have seen this tablet later (the one that listened after this one stopped).
        auto [there, added] = contacts.try_emplace(tablet, contact);
        if (!added && there->second.at <= contact.at) there->second = contact;
      }
      fault = folder->replace(name(), name() + ".tmp", tabletStateText(contacts), beforeRename);
    } else if (auto* why = std::get_if<std::string>(&opened)) {
      fault = *why;
    }
    if (fault) {
      sayOnce(saidUnwritable, "quillmote: " + path().string() + " could not be written (" + *fault +
                                  "); the tablets' last contacts are kept in memory only.");
      return false;
    }
    unwritten.clear();
    forgotten.clear();
    forgetDue.reset();
    return true;
  }
};

TabletState::TabletState(std::optional<fs::path> file, std::function<void(const std::string&)> complain,
                         Clock clock, std::function<void()> beforeRename)
    : impl_(std::make_shared<Impl>()) {
  impl_->file = std::move(file);
  impl_->complain = std::move(complain);
  impl_->clock = std::move(clock);
  impl_->beforeRename = std::move(beforeRename);
}

std::map<std::string, KeptContact> TabletState::read() {
  Impl& state = *impl_;
  if (!state.file) return {};
  auto opened = LockedFolder::open(state.file->parent_path(), /*create=*/false);
  if (auto* folder = std::get_if<LockedFolder>(&opened)) return state.load(*folder);
  if (auto* why = std::get_if<std::string>(&opened)) {
    state.sayOnce(state.saidUnreadable, "quillmote: " + state.file->string() + " could not be read (" + *why +
                                            "); the tablets' last contacts are not shown.");
  }
  return {};
}

bool TabletState::note(const std::string& tablet, const KeptContact& contact) {
  Impl& state = *impl_;
  if (tablet.empty()) return false;
  KeptContact kept = contact;
  kept.at = floor<seconds>(kept.at);
  state.kept[tablet] = std::move(kept);
  state.unwritten.insert(tablet);
  state.forgotten.erase(tablet);
  if (!state.file) return false;
  const auto now = state.clock();
  if (const auto last = state.lastWrite.find(tablet); last != state.lastWrite.end()) {
    // A clock set back counts from now, not from a last write that seems to lie ahead.
    if (now >= last->second && now - last->second < writeEvery) return false;
  }
  return state.write(now);
}

bool TabletState::flush() {
  Impl& state = *impl_;
  if (!state.file || (state.unwritten.empty() && state.forgotten.empty())) return false;
  return state.write(state.clock());
}

std::optional<system_clock::time_point> TabletState::nextWrite() const {
  const Impl& state = *impl_;
  if (!state.file) return std::nullopt;
  const auto now = state.clock();
  std::optional<system_clock::time_point> next;
  const auto consider = [&](system_clock::time_point due) {
    due = std::min(due, now + writeEvery);
    if (!next || due < *next) next = due;
  };
  for (const auto& tablet : state.unwritten) {
    const auto last = state.lastWrite.find(tablet);
    consider(last == state.lastWrite.end() ? now : last->second + writeEvery);
  }
  if (!state.forgotten.empty()) consider(state.forgetDue.value_or(now));
  return next;
}

void TabletState::forgetAllBut(const std::function<bool(const std::string& tablet)>& keep) {
  Impl& state = *impl_;
  for (auto it = state.kept.begin(); it != state.kept.end();) {
    if (keep(it->first)) {
      ++it;
      continue;
    }
    state.unwritten.erase(it->first);
    state.lastWrite.erase(it->first);
    state.forgotten.insert(it->first);
    it = state.kept.erase(it);
  }
  for (const auto& [tablet, contact] : read()) {
    if (!keep(tablet)) state.forgotten.insert(tablet);
  }
  if (!state.forgotten.empty() && !state.forgetDue) state.forgetDue = state.clock();
}

}  // namespace quillmote
