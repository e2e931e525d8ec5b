#pragma once
// Loads a module the first time a program needs one of its services, and keeps it loaded for the rest of the
// process (the libraries it brings cannot be unloaded safely): quillmote-desktop (X11, AT-SPI,
// keyring) and quillmote-trust (the accessibility check alone, on xcb and libdbus). Safe on any thread: the
// first caller loads the module, others wait for that.

#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/linux/modules/module_abi.hpp"

namespace quillmote {

namespace module_loading {
// The table header that the module at path (absolute only) gives through its entry; null when the module or
// the entry cannot be loaded, or the table is of another version. Each of these is reported in one line on
// stderr naming what is lost.
[[nodiscard]] const ModuleHeader* load(const std::filesystem::path& path, const char* entry,
                                       const char* lost);
// header when it is of this build's version; otherwise null, reported as a module of another build.
[[nodiscard]] const ModuleHeader* accept(const ModuleHeader* header, const std::filesystem::path& path,
                                         const char* lost);
void report(const char* lost, const char* problem);
}  // namespace module_loading

// One module's table, read on the first call of table().
template <class Table>
class LoadedModule {
 public:
  // path is absolute; nothing is read before the first call of table(). entry is the module's exported
  // function; lost says, for the stderr line, what a program goes without when the module cannot be loaded.
  LoadedModule(std::filesystem::path path, const char* entry, const char* lost)
      : path_(std::move(path)), entry_(entry), lost_(lost) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Null when the module cannot be loaded (a missing file or library, another build's module).
  [[nodiscard]] const Table* table() {
    std::call_once(loaded_, [this] {
      // Every table starts with its header, so the header's address is the table's.
      table_ = reinterpret_cast<const Table*>(module_loading::load(path_, entry_, lost_));
    });
    return table_;
  }

  // For the stderr line of a service that fails to be made.
  [[nodiscard]] const char* lost() const { return lost_; }

 private:
  std::filesystem::path path_;
  const char* entry_;
  const char* lost_;
  std::once_flag loaded_;
  const Table* table_ = nullptr;
};

struct DesktopModule : LoadedModule<DesktopModuleTable> {
  explicit DesktopModule(std::filesystem::path path)
      : LoadedModule(std::move(path), desktopModuleEntry,
                     "desktop services unavailable (keys, menus, keyring)") {}
};

struct TrustModule : LoadedModule<TrustModuleTable> {
  explicit TrustModule(std::filesystem::path path)
      : LoadedModule(std::move(path), trustModuleEntry, "accessibility check unavailable") {}
};

inline constexpr const char* desktopModuleFile = "quillmote-desktop.so";
inline constexpr const char* trustModuleFile = "quillmote-trust.so";

// Where the running program's module of that file name is: beside the executable (the build tree), else in
// the module folder of the prefix the executable runs from (an installed tree, wherever it was moved), else
// in the folder it was built to be installed to. Only /proc/self/exe and those fixed folders are consulted;
// when no file is found, the place beside the executable, so that loading reports it missing.
[[nodiscard]] std::filesystem::path locateModule(const char* fileName);

}  // namespace quillmote
