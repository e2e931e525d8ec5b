#pragma once
// The modules the programs load the first time they need one of their services, and keep loaded for the rest
// of the process (the libraries they bring cannot be unloaded safely): quillmote-desktop (X11, AT-SPI,
// keyring, Avahi) and quillmote-trust (the accessibility check alone, on xcb and libdbus, which a companion
// makes when it starts). Safe on any thread: the first caller loads the module, others wait for that.

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/linux/desktop_services.hpp"

namespace quillmote {

namespace module_loading {
// The address of symbol in the module at path (absolute only); null when the module or the symbol cannot be
// loaded, which is reported in one line on stderr naming what is lost.
[[nodiscard]] void* factory(const std::filesystem::path& path, const char* symbol, const char* lost);
void report(const char* lost, const char* problem);
}  // namespace module_loading

// What one module makes with its factory, made on the first call of get().
template <class Made>
class LoadedModule {
 public:
  // path is absolute; nothing is read before the first call of get(). lost says, for the stderr line, what a
  // program goes without when the module cannot be loaded.
  LoadedModule(std::filesystem::path path, const char* symbol, const char* lost)
      : path_(std::move(path)), symbol_(symbol), lost_(lost) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Null when the module cannot be loaded (a missing file or library, another build's module).
  [[nodiscard]] Made* get() {
    std::call_once(loaded_, [this] {
      auto* make = reinterpret_cast<Made* (*)()>(module_loading::factory(path_, symbol_, lost_));
      if (make == nullptr) return;
      try {
        made_.reset(make());
      } catch (const std::exception& error) {
        module_loading::report(lost_, error.what());
      }
    });
    return made_.get();
  }

 private:
  std::filesystem::path path_;
  const char* symbol_;
  const char* lost_;
  std::once_flag loaded_;
  std::unique_ptr<Made> made_;
};

struct DesktopModule : LoadedModule<DesktopServices> {
  explicit DesktopModule(std::filesystem::path path)
      : LoadedModule(std::move(path), makeDesktopServicesSymbol,
                     "desktop services unavailable (keys, menus, keyring, host name)") {}
};

struct TrustModule : LoadedModule<AccessibilityTrust> {
  explicit TrustModule(std::filesystem::path path)
      : LoadedModule(std::move(path), makeAccessibilityTrustSymbol, "accessibility check unavailable") {}
};

inline constexpr const char* desktopModuleFile = "quillmote-desktop.so";
inline constexpr const char* trustModuleFile = "quillmote-trust.so";

// Where the running program's module of that file name is: beside the executable (the build tree), else in
// the module folder of the prefix the executable runs from (an installed tree, wherever it was moved), else
// in the folder it was built to be installed to. Only /proc/self/exe and those fixed folders are consulted;
// when no file is found, the place beside the executable, so that loading reports it missing.
[[nodiscard]] std::filesystem::path locateModule(const char* fileName);

}  // namespace quillmote
