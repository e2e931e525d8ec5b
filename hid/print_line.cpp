// One line, one write: the stream's own lock keeps a delegate's line from splitting one of the run's.
#include "hid/print_line.hpp"

#include <string>

namespace quillmote {

void printLine(std::FILE* out, std::string_view line, LineFlush flush) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  flockfile(out);
  std::fwrite(whole.data(), 1, whole.size(), out);
  if (flush == LineFlush::yes) {
    std::fflush(out);
  }
  funlockfile(out);
}

}  // namespace quillmote
