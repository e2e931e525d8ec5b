#pragma once
// The quillmote-desktop module, loaded the first time a program needs one of its services and kept loaded for
// the rest of the process (the desktop libraries it brings cannot be unloaded safely). Safe on any thread:
// the first caller loads it, others wait for that.

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/linux/desktop_services.hpp"

namespace quillmote {

class DesktopModule {
 public:
  // path is absolute; nothing is read before the first call of services().
  explicit DesktopModule(std::filesystem::path path);
  ~DesktopModule();
  DesktopModule(const DesktopModule&) = delete;
  DesktopModule& operator=(const DesktopModule&) = delete;

  // The module's services; null when it cannot be loaded (a missing file or library, another build's module),
  // which the first call reports in one line on stderr.
  [[nodiscard]] DesktopServices* services();

 private:
  std::filesystem::path path_;
  std::once_flag loaded_;
  std::unique_ptr<DesktopServices> services_;
};

// Where the running program's module is: beside the executable (the build tree), else in the module folder of
// the prefix the executable runs from (an installed tree, wherever it was moved), else in the folder it was
// built to be installed to. Only /proc/self/exe and those fixed folders are consulted; when no file is found,
// the place beside the executable, so that loading reports it missing.
[[nodiscard]] std::filesystem::path locateDesktopModule();

}  // namespace quillmote
