#pragma once
// What the user is told of a Resolve that runs but is not on the accessibility bus (a Qt 5 application joins
// it only as it starts, and only if it finds the bus then): the same words on serve's standard error, in the
// window and in `quillmote doctor`.

#include <string>

#include "platform/resolve_apps.hpp"  // pid_t

namespace quillmote {

[[nodiscard]] inline std::string notOnBusNotice(pid_t pid) {
  return "Resolve (pid " + std::to_string(pid) +
         ") is not on the accessibility bus: it started before accessibility was available on its display. "
         "Restart Resolve to use the Edit menu from the tablet.";
}

}  // namespace quillmote
