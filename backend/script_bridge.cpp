// The script is an outside program: only its standard output is trusted to carry a reply, and only a line
// that decodes as one. The action travels as one argument of its own; no shell is ever involved.
#include "backend/script_bridge.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "backend/script_process.hpp"

#ifndef QUILLMOTE_DATA_DIR
#error "QUILLMOTE_DATA_DIR must name the installed data folder of quillmote"
#endif

namespace quillmote {
namespace {

constexpr std::int64_t valueLimit = 240;

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path runningExecutableDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : self.parent_path();
}

}  // namespace

std::string scriptValueArgument(std::optional<std::int64_t> value) {
  return std::to_string(std::clamp<std::int64_t>(value.value_or(0), -valueLimit, valueLimit));
}

std::optional<std::filesystem::path> locateScript(const ScriptLocation& location,
                                                  const std::filesystem::path& executableDir,
                                                  const std::filesystem::path& dataDir) {
  if (!location.script.empty()) {
    if (isFile(location.script)) return location.script;
    return std::nullopt;
  }
  // Beside the program (the build tree), then the data folder of the prefix the program runs from (an
  // installed tree, wherever it was moved), then the data folder it was built for.
  const std::filesystem::path prefixData =
      executableDir.empty() ? std::filesystem::path{}
                            : executableDir.parent_path() / QUILLMOTE_RELATIVE_DATA_DIR;
  for (const std::filesystem::path& dir : {executableDir, prefixData, dataDir}) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = dir / "resolve.py";
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<DeckReply> lastReply(std::string_view output) {
  while (!output.empty()) {
    const std::size_t lf = output.rfind('\n');
    const std::string_view line = lf == std::string_view::npos ? output : output.substr(lf + 1);
    output = lf == std::string_view::npos ? std::string_view{} : output.substr(0, lf);
    if (line.empty()) continue;
    try {
      return fromJson<DeckReply>(line);
    } catch (const std::exception&) {
      // Not a reply (progress text, a traceback, a partial line): try the line before it.
    }
  }
  return std::nullopt;
}

DeckReply runScript(const ScriptLocation& location, AccessibilityTrust& trust, std::string_view action,
                    std::optional<std::int64_t> value) {
  const std::optional<std::filesystem::path> script =
      locateScript(location, runningExecutableDir(), std::filesystem::path{QUILLMOTE_DATA_DIR});
  if (!script) return DeckReply{.ok = false, .message = "Resolve support files are missing."};

  const std::vector<std::string> argv{location.python.string(), script->string(), std::string(action),
                                      scriptValueArgument(value)};
  const std::optional<std::string> output = runCapturing(argv, scriptTimeLimit, scriptOutputLimit);
  if (!output) return DeckReply{.ok = false, .message = "Could not launch Python 3 for Resolve scripting."};

  std::optional<DeckReply> reply = lastReply(*output);
  if (!reply) {
    return DeckReply{
        .ok = false,
        .message = "Resolve scripting did not respond. Verify Python and External scripting → Local."};
  }
  reply->keyboard = trust.isTrusted();
  return std::move(*reply);
}

}  // namespace quillmote
