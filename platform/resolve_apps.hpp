#pragma once
// Finds the running DaVinci Resolve and brings it to the front.
// Call from one thread only (the backend calls from its desktop thread); implementations may keep a
// connection and the process found last between calls, but must notice at once a Resolve that quit.

#include <sys/types.h>

#include <optional>

namespace quillmote {

struct ResolveApp {
  pid_t pid;
};

class ResolveApps {
 public:
  virtual ~ResolveApps() = default;

  // The first running Resolve, or nothing when none runs.
  [[nodiscard]] virtual std::optional<ResolveApp> first() = 0;

  // Whether Resolve is the active application (its window has the input focus).
  [[nodiscard]] virtual bool isActive(const ResolveApp& app) = 0;

  // Asks the desktop to bring Resolve to the front; returns at once, the result shows in isActive().
  virtual void activate(const ResolveApp& app) = 0;

  // Readies the desktop for a Resolve started from now on (the companion started, or the accessibility
  // switch was turned on): on X11, the accessibility bus's address is published where Qt looks for it.
  // Blocks for a few short calls; changes nothing the user set.
  virtual void prepareDesktop() = 0;
};

}  // namespace quillmote
