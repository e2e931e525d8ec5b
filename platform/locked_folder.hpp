#pragma once
// A folder held under an exclusive lock while a small file in it is read, set aside or replaced whole, for
// files that several processes of one user read and write (tablets.json). The lock is flock(2) on the folder
// itself; it goes with the object (and with a process that dies). Not one name is followed as a symbolic
// link: a link in a file's place reads as a fault and is moved or replaced as the link it is. Blocking file
// I/O; one object on one thread at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quillmote {

class LockedFolder {
 public:
  // The folder, opened and locked (waiting up to a second for another holder). With create, the missing
  // folders on its path are made first, mode 700. Nothing (and no error) when it is missing and not to be
  // created; otherwise why it could not be opened or locked, as strerror(3) says it.
  struct Missing {};
  [[nodiscard]] static std::variant<LockedFolder, Missing, std::string> open(
      const std::filesystem::path& folder, bool create);

  LockedFolder(LockedFolder&& other) noexcept;
  LockedFolder& operator=(LockedFolder&&) = delete;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();

  // A regular file's whole text, when it is at most `largest` bytes. missing when there is no such name.
  struct Read {
    bool missing = false;
    std::string text;
    std::string fault;  // why it cannot be read (a link, not a regular file, too large, an error); else empty
  };
  [[nodiscard]] Read read(const std::string& name, std::size_t largest) const;

  // Renames name to aside (replacing what is there). Why it could not, or nothing.
  [[nodiscard]] std::optional<std::string> setAside(const std::string& name, const std::string& aside) const;

  // Writes text to temporary (removing what a crashed writer left there), mode 600, syncs it, calls
  // beforeRename, renames it over name and syncs the folder: name is then the old file or the new one,
  // whatever stops the process. Why it failed (the temporary removed), or nothing.
  [[nodiscard]] std::optional<std::string> replace(const std::string& name, const std::string& temporary,
                                                   const std::string& text,
                                                   const std::function<void()>& beforeRename) const;

 private:
  explicit LockedFolder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quillmote
