#pragma once
// Opens the desktop's accessibility settings: the first installed of GNOME's, KDE's and Xfce's settings
// programs, started on its own without a shell and without the companion's descriptors. Call from the GUI
// thread.

#include <string>
#include <vector>

#include "platform/system_settings.hpp"

namespace quillmote {

class DesktopSystemSettings final : public SystemSettings {
 public:
  // One way to open the page: an absolute program path and its arguments.
  struct Command {
    std::string program;
    std::vector<std::string> arguments;
  };

  // The commands are tried in this order; the first whose program is an executable file is started.
  explicit DesktopSystemSettings(std::vector<Command> commands = defaultCommands());

  void openAccessibilitySettings() override;

  [[nodiscard]] static std::vector<Command> defaultCommands();

 private:
  std::vector<Command> commands_;
};

}  // namespace quillmote
