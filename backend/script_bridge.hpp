#pragma once
// The scripting bridge: keeps the Resolve script resource running under Python 3 (resolve.py --serve) and
// takes its answer to each scripted request. One ScriptBridge is used by one thread at a time (the backend's
// script thread), which blocks for each request (bounded by scriptTimeLimit). Nothing here throws.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/request_deadline.hpp"
#include "backend/script_location.hpp"
#include "wire/deck_records.hpp"

namespace quillmote {

class ScriptProcess;

// From the moment a request is written to the moment the script's whole process group is ended.
inline constexpr std::chrono::milliseconds scriptTimeLimit{3000};

// The longest line of the script's output that is read; longer ones are skipped.
inline constexpr std::size_t scriptOutputLimit = 1 << 20;

// What a scripted request comes back with: the reply, and whether it is the script's own (the caller then
// sets its keyboard field to the current trust) or the bridge's for a script that could not answer; and
// whether the script said it made no scripting connection to Resolve (free edition, External scripting
// off), in a field of its reply line meant for the companion alone, which the reply does not carry.
struct ScriptAnswer {
  DeckReply reply;
  bool fromScript = false;
  bool noScripting = false;
};

class ScriptBridge {
 public:
  explicit ScriptBridge(ScriptLocation location);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The answer to a scripted action: the first line the script writes after the request that decodes as a
  // reply, exactly as written. Starts the script when none is kept, or when the kept
  // one has ended or the resource moved; a script that gives no reply in time is ended. Once the deadline
  // has passed, no line is written (the reply then says the script did not respond, for nobody to read).
  [[nodiscard]] ScriptAnswer run(std::string_view action, std::optional<std::int64_t> value,
                                 const RequestDeadline& deadline = RequestDeadline());

  // Ends the kept script, when there is one, with its whole process group.
  void end();

  // From any thread: a run waiting for the script's answer gives up within about 50 ms (its script is then
  // ended), and every later run answers at once that the script did not respond. For the backend's end,
  // which must not wait out a script that hangs.
  void abandon() { abandoned_ = true; }

 private:
  ScriptLocation location_;
  std::filesystem::path script_;  // what process_ runs
  std::unique_ptr<ScriptProcess> process_;
  std::atomic<bool> abandoned_{false};
};

// A request's value as the script and the keys take it: absent is 0, otherwise clamped to -240...240.
[[nodiscard]] std::int64_t scriptValue(std::optional<std::int64_t> value);

// The script's value text: scriptValue in decimal.
[[nodiscard]] std::string scriptValueArgument(std::optional<std::int64_t> value);

// One request line for resolve.py --serve: a JSON array of the action and the value text, and a line feed.
[[nodiscard]] std::string scriptRequestLine(std::string_view action, std::optional<std::int64_t> value);

// Where the script is: location.script when given, otherwise resolve.py in executableDir, then in dataDir;
// nothing when that file does not exist.
[[nodiscard]] std::optional<std::filesystem::path> locateScript(const ScriptLocation& location,
                                                                const std::filesystem::path& executableDir,
                                                                const std::filesystem::path& dataDir);

// The reply one line of output holds, when it decodes as one. Keys the reply does not know, the script's
// word to the companion among them, are left out.
[[nodiscard]] std::optional<DeckReply> replyFromLine(std::string_view line);

// Whether a reply line carries "quillmote.scripting": "none", the serving script's word that it made no
// scripting connection to Resolve.
[[nodiscard]] bool saysNoScripting(std::string_view line);

}  // namespace quillmote
