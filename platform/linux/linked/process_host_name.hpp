#pragma once
// The process's view of the host name (gethostname): empty when it cannot be read. Needs no desktop library,
// so the programs answer it themselves even when the desktop module cannot be loaded.

#include <limits.h>
#include <unistd.h>

#include <string>

namespace quillmote {

inline std::string processHostNameText() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer);
}

}  // namespace quillmote
