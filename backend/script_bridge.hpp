#pragma once
// The scripting bridge: runs the Resolve script resource under Python 3 and takes its answer.
// runScript blocks for the life of the script (bounded by scriptTimeLimit); call it from the backend's script
// thread only, so that one script runs at a time. Nothing here throws or keeps state between runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/resolve_backend.hpp"

namespace quillmote {

// From launch to the moment the script's whole process group is terminated.
inline constexpr std::chrono::milliseconds scriptTimeLimit{3000};

// The most standard output kept of one run; beyond it the oldest lines are dropped.
inline constexpr std::size_t scriptOutputLimit = 1 << 20;

// The reply for a scripted action; keyboard is the current trust, every other field the script's.
[[nodiscard]] DeckReply runScript(const ScriptLocation& location, AccessibilityTrust& trust,
                                  std::string_view action, std::optional<std::int64_t> value);

// The script's third argument: absent is "0", otherwise clamped to -240...240, in decimal.
[[nodiscard]] std::string scriptValueArgument(std::optional<std::int64_t> value);

// Where the script is: location.script when given, otherwise resolve.py in executableDir, then in dataDir;
// nothing when that file does not exist.
[[nodiscard]] std::optional<std::filesystem::path> locateScript(const ScriptLocation& location,
                                                                const std::filesystem::path& executableDir,
                                                                const std::filesystem::path& dataDir);

// The last line of output (split at LF, empty lines dropped) that decodes as a reply.
[[nodiscard]] std::optional<DeckReply> lastReply(std::string_view output);

}  // namespace quillmote
