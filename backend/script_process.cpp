// The rules of which line answers live in OutputLines, the pipes and the process group in the platform's
// ChildProcess; this joins them for one request at a time.
#include "backend/script_process.hpp"

namespace quillmote {
namespace {

// How many reads of what is already on the pipe a request drops at most before it is written.
constexpr int dropBudget = 64;

}  // namespace

std::unique_ptr<ScriptProcess> ScriptProcess::start(const std::vector<std::string>& argv,
                                                    std::size_t lineLimit) {
  std::unique_ptr<ChildProcess> process = startChildProcess(argv);
  if (!process) return nullptr;
  return std::make_unique<ScriptProcess>(std::move(process), lineLimit);
}

ScriptProcess::ScriptProcess(std::unique_ptr<ChildProcess> process, std::size_t lineLimit)
    : process_(std::move(process)), lines_(lineLimit) {}

ScriptProcess::~ScriptProcess() {
  end();
}

bool ScriptProcess::ended() {
  return ended_ || outputEnded_ || process_->exited();
}

bool ScriptProcess::send(std::string_view line, Clock::time_point deadline) {
  if (ended_) return false;
  if (sentBefore_) dropOutput();
  sentBefore_ = true;
  return process_->write(line, deadline);
}

ScriptProcess::Read ScriptProcess::nextLine(Clock::time_point deadline, std::string& line) {
  for (;;) {
    if (lines_.next(line)) return Read::line;
    if (outputEnded_ || ended_) return lines_.unfinished(line) ? Read::line : Read::ended;
    if (Clock::now() >= deadline) return Read::timedOut;
    switch (process_->read(deadline, chunk_)) {
      case ChildProcess::Output::bytes:
        lines_.append(chunk_);
        break;
      case ChildProcess::Output::none:
        break;
      case ChildProcess::Output::ended:
        outputEnded_ = true;
        break;
    }
  }
}

void ScriptProcess::end() {
  if (ended_) return;
  process_->end();
  ended_ = true;
  (void)lines_.unfinished(chunk_);
  chunk_.clear();
}

void ScriptProcess::dropOutput() {
  // Whatever is on the pipe now was written before the request.
  for (int budget = dropBudget; budget > 0 && !outputEnded_; --budget) {
    const ChildProcess::Output output = process_->read(Clock::now(), chunk_);
    if (output == ChildProcess::Output::none) break;
    if (output == ChildProcess::Output::ended) outputEnded_ = true;
    if (output == ChildProcess::Output::bytes) lines_.append(chunk_);
    lines_.dropEarlier();  // after each read, so that what is dropped is never held at once
  }
  lines_.dropEarlier();
}

}  // namespace quillmote
