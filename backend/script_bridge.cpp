// The script is an outside program: only its standard output is trusted to carry a reply, and only a line
// that decodes as one, written after the request. The action travels as one JSON text, so no byte of it can
// end the request line early; no shell is ever involved.
#include "backend/script_bridge.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "backend/reply_texts.hpp"
#include "backend/script_process.hpp"
#include "platform/program_files.hpp"

#ifndef QUILLMOTE_DATA_DIR
#error "QUILLMOTE_DATA_DIR must name the installed data folder of quillmote"
#endif

namespace quillmote {
namespace {

constexpr std::int64_t valueLimit = 240;

// How often a wait for the script's answer looks whether the bridge was abandoned.
constexpr std::chrono::milliseconds abandonCheck{50};

// The serving script's field for the companion (see resources/resolve.py), and the same as a JSON key.
constexpr std::string_view scriptingField = "quillmote.scripting";
constexpr std::string_view scriptingKey = "\"quillmote.scripting\"";

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::int64_t scriptValue(std::optional<std::int64_t> value) {
  return std::clamp<std::int64_t>(value.value_or(0), -valueLimit, valueLimit);
}

std::string scriptValueArgument(std::optional<std::int64_t> value) {
  return std::to_string(scriptValue(value));
}

std::optional<std::filesystem::path> locateScript(const ScriptLocation& location,
                                                  const std::filesystem::path& executableDir,
                                                  const std::filesystem::path& dataDir) {
  if (!location.script.empty()) {
    if (isFile(location.script)) return location.script;
    return std::nullopt;
  }
  return findProgramFile(
      {.executableDir = executableDir, .relativeDir = QUILLMOTE_RELATIVE_DATA_DIR, .installedDir = dataDir},
      "resolve.py");
}

std::string scriptRequestLine(std::string_view action, std::optional<std::int64_t> value) {
  const nlohmann::json request = nlohmann::json::array({std::string(action), scriptValueArgument(value)});
  // Bytes that are not UTF-8 become U+FFFD rather than failing the request.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::optional<DeckReply> replyFromLine(std::string_view line) {
  try {
    return fromJson<DeckReply>(line);
  } catch (const std::exception&) {
    return std::nullopt;  // not a reply: progress text, a traceback, a partial line
  }
}

bool saysNoScripting(std::string_view line) {
  // Only a line that names the field is read a second time: a reply from a working Resolve costs one search.
  if (line.find(scriptingKey) == std::string_view::npos) return false;
  try {
    const nlohmann::json reply = nlohmann::json::parse(line);
    if (!reply.is_object()) return false;
    const auto field = reply.find(scriptingField);
    return field != reply.end() && *field == "none";
  } catch (const std::exception&) {
    return false;
  }
}

ScriptBridge::ScriptBridge(ScriptLocation location) : location_(std::move(location)) {}

ScriptBridge::~ScriptBridge() = default;

void ScriptBridge::end() {
  process_.reset();
}

ScriptAnswer ScriptBridge::run(std::string_view action, std::optional<std::int64_t> value,
                               const RequestDeadline& deadline) {
  const std::optional<std::filesystem::path> script =
      locateScript(location_, runningExecutableDir(), std::filesystem::path{QUILLMOTE_DATA_DIR});
  if (!script) {
    end();
    return {.reply = {.ok = false, .message = replyText::supportFilesMissing}};
  }
  if (process_ && (*script != script_ || process_->ended())) end();
  if (abandoned_) return {.reply = {.ok = false, .message = replyText::scriptSilent}};

  const std::string line = scriptRequestLine(action, value);
  ScriptProcess::Clock::time_point answerBy;
  for (;;) {
    const bool kept = process_ != nullptr;
    if (!kept) {
      process_ =
          ScriptProcess::start({location_.python.string(), script->string(), "--serve"}, scriptOutputLimit);
      if (!process_) return {.reply = {.ok = false, .message = replyText::pythonNotLaunched}};
      script_ = *script;
    }
    answerBy = ScriptProcess::Clock::now() + scriptTimeLimit;
    // Requests ahead of this one, or a slow start, may have taken it past its deadline: its line is never
    // written then, and the kept script stays for the next.
    if (deadline.hasPassed()) return {.reply = {.ok = false, .message = replyText::scriptSilent}};
    // A fresh script that reads no input may still have answered; one kept from before that no longer reads
    // has ended since its last request, which therefore goes to a fresh one.
    if (process_->send(line, answerBy) || !kept) break;
    end();
  }

  std::string text;
  for (;;) {
    // In slices, so that an abandoned bridge stops waiting soon.
    const auto slice = std::min(answerBy, ScriptProcess::Clock::now() + abandonCheck);
    const ScriptProcess::Read read = process_->nextLine(slice, text);
    if (read == ScriptProcess::Read::ended) break;
    if (read == ScriptProcess::Read::timedOut) {
      if (abandoned_ || ScriptProcess::Clock::now() >= answerBy) break;
      continue;
    }
    std::optional<DeckReply> reply = replyFromLine(text);
    if (!reply) continue;
    if (process_->ended()) end();  // answered and gone, as a script that gave up on a hanging Resolve is
    return ScriptAnswer{.reply = std::move(*reply), .fromScript = true, .noScripting = saysNoScripting(text)};
  }
  // No reply in time, or the script ended without one: it is of no more use.
  end();
  return {.reply = {.ok = false, .message = replyText::scriptSilent}};
}

}  // namespace quillmote
