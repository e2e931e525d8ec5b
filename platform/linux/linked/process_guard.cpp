// See process_guard.hpp. A process that is not dumpable writes no core file, and only root may attach to it
// or read its /proc files that reveal memory. A program it executes is dumpable again.
#include "platform/process_guard.hpp"

#include <sys/prctl.h>

namespace quillmote {

void keepMemoryPrivate() noexcept {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quillmote
