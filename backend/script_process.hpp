#pragma once
// One bounded run of an outside program with its standard output captured.
// Blocking; safe to call from any thread. Never throws; the child is always reaped before it returns.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillmote {

// Runs argv[0] (an absolute path, no search) with argv, stdout captured, stderr on /dev/null, stdin,
// environment and working directory inherited, and no other descriptor of the companion's. At most keepBytes
// of output are kept (the newest whole lines). At the limit the child's process group is terminated (then
// killed) and reading stops; what was read until then is returned. Nothing when the program cannot be
// started.
[[nodiscard]] std::optional<std::string> runCapturing(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds limit, std::size_t keepBytes);

}  // namespace quillmote
