#pragma once
// Finds the running Resolve through /proc and brings its X11 window to the front.
// Keeps an X connection (shared with the key poster) and the process it found last: use from one thread, the
// desktop thread.

#include <filesystem>
#include <memory>

#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/resolve_apps.hpp"

namespace quillmote {

class X11ResolveApps final : public ResolveApps {
 public:
  // procRoot is where the process table is read (a test points it at a folder of its own processes); display
  // is the X connection to use, kept between calls.
  explicit X11ResolveApps(
      std::filesystem::path procRoot = "/proc",
      std::shared_ptr<x11::KeptConnection> display = std::make_shared<x11::KeptConnection>());

  // The Resolve process with the lowest process id among those whose real user is the companion's own (the
  // Uid: line of its status file): its executable's file name is "resolve". The one found last time is looked
  // at first, and as long as it is still such a process it is the answer; only then is the table scanned.
  [[nodiscard]] std::optional<ResolveApp> first() override;

  // Whether the focused window (the window manager's active window where one offers it) is Resolve's.
  [[nodiscard]] bool isActive(const ResolveApp& app) override;

  // Asks the window manager to activate Resolve's top window, or raises and focuses it when none runs.
  void activate(const ResolveApp& app) override;

  // The kept connection's opened work (see x11::KeptConnection::prepare) done now.
  void prepareDesktop() override;

 private:
  std::filesystem::path procRoot_;
  std::shared_ptr<x11::KeptConnection> display_;
  std::optional<pid_t> last_;
};

}  // namespace quillmote
