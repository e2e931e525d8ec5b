#pragma once
// The script's output cut into lines: which lines can answer a request. Pure (no I/O); a plain value used by
// one thread at a time (the script thread, through ScriptProcess).

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmote {

class OutputLines {
 public:
  // Lines longer than limit bytes (without their line feed) are skipped, and never kept whole.
  explicit OutputLines(std::size_t limit) : limit_(limit) {}

  // Keeps bytes of output as they came.
  void append(std::string_view bytes);

  // The next whole non-empty line, without its line feed; false when no whole line is kept.
  [[nodiscard]] bool next(std::string& line);

  // At the end of output, once next() gives no more: an unfinished last line, which counts as a line.
  // Empties what is kept.
  [[nodiscard]] bool unfinished(std::string& line);

  // Drops everything kept so far, and a line it leaves unfinished up to its line feed: output written before
  // a request cannot answer it. Call it after appending all the output that came before the request.
  void dropEarlier();

 private:
  std::size_t limit_;
  std::string pending_;  // kept output, from taken_ on
  std::size_t taken_ = 0;
  bool skipping_ = false;  // inside a dropped line, up to its line feed
};

}  // namespace quillmote
