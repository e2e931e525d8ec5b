#pragma once
// Finds the running Resolve through /proc and brings its X11 window to the front.
// Keeps nothing between calls (every call reads /proc or opens its own display connection): safe on any
// thread.

#include <filesystem>

#include "platform/resolve_apps.hpp"

namespace quillmote {

class X11ResolveApps final : public ResolveApps {
 public:
  // procRoot is where the process table is read (a test points it at a folder of its own processes).
  explicit X11ResolveApps(std::filesystem::path procRoot = "/proc");

  // The Resolve process with the lowest process id among those whose real user is the companion's own (the
  // Uid: line of its status file): its executable's file name is "resolve".
  [[nodiscard]] std::optional<ResolveApp> first() override;

  // Whether the focused window (the window manager's active window where one offers it) is Resolve's.
  [[nodiscard]] bool isActive(const ResolveApp& app) override;

  // Asks the window manager to activate Resolve's top window, or raises and focuses it when none runs.
  void activate(const ResolveApp& app) override;

 private:
  std::filesystem::path procRoot_;
};

}  // namespace quillmote
