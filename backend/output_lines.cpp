// A line over the limit is cut from what is kept as soon as it grows over it, so a script that writes
// without line feeds costs at most the limit in memory.
#include "backend/output_lines.hpp"

namespace quillmote {

void OutputLines::append(std::string_view bytes) {
  if (skipping_) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
    skipping_ = false;
  }
  pending_.erase(0, taken_);
  taken_ = 0;
  pending_.append(bytes);
  const std::size_t lastLf = pending_.rfind('\n');
  const std::size_t tail = lastLf == std::string::npos ? 0 : lastLf + 1;
  if (pending_.size() - tail > limit_) {
    pending_.resize(tail);
    skipping_ = true;
  }
}

bool OutputLines::next(std::string& line) {
  for (;;) {
    const std::size_t lf = pending_.find('\n', taken_);
    if (lf == std::string::npos) return false;
    const std::size_t from = taken_;
    taken_ = lf + 1;
    if (lf == from || lf - from > limit_) continue;  // an empty line, or one too long to read
    line.assign(pending_, from, lf - from);
    return true;
  }
}

bool OutputLines::unfinished(std::string& line) {
  const bool any = taken_ < pending_.size();
  if (any) line.assign(pending_, taken_);
  pending_.clear();
  taken_ = 0;
  return any;
}

void OutputLines::dropEarlier() {
  const bool endsLine = !skipping_ && (pending_.empty() || pending_.back() == '\n');
  pending_.clear();
  taken_ = 0;
  skipping_ = !endsLine;
}

}  // namespace quillmote
