// Which lines of a script's output can answer: whole ones, none over the limit, none written before the
// request, and an unfinished last line at the end of output.
#include "backend/output_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmote {
namespace {

// A step is bytes appended and every whole line then taken; bytes after keepMark appended only (output that
// came after the last answer, or is on the pipe when the next request goes out); dropMark calls dropEarlier.
const std::string dropMark = "<request>";
const std::string keepMark = "keep:";

struct LinesCase {
  const char* name;
  std::size_t limit;
  std::vector<std::string> steps;
  std::vector<std::string> lines;  // every line taken, then the unfinished one at the end of output
};

std::vector<std::string> run(const LinesCase& c) {
  OutputLines output(c.limit);
  std::vector<std::string> taken;
  std::string line;
  for (const std::string& step : c.steps) {
    if (step == dropMark) {
      output.dropEarlier();
      continue;
    }
    if (step.starts_with(keepMark)) {
      output.append(step.substr(keepMark.size()));
      continue;
    }
    output.append(step);
    while (output.next(line)) taken.push_back(line);
  }
  if (output.unfinished(line)) taken.push_back(line);
  return taken;
}

TEST(OutputLines, TakesWholeLinesSkipsOverlongOnesAndThoseWrittenBeforeTheRequest) {
  const std::string eight(8, 'x');
  const std::string nine(9, 'y');
  const std::vector<LinesCase> cases = {
      {"empty lines skipped, a carriage return kept", 8, {"a\n\n\nb\r\n"}, {"a", "b\r"}},
      {"a line split over reads", 8, {"ab", "c", "d\nef\n"}, {"abcd", "ef"}},
      {"exactly the limit is read", 8, {eight + "\n"}, {eight}},
      {"one over the limit in one read", 8, {nine + "\nnext\n"}, {"next"}},
      {"over the limit across reads, never kept whole", 8, {"yyyy", "yyyy", "y", "yy\nnext\n"}, {"next"}},
      {"over the limit with no line feed yet", 8, {nine, "zzz", "\nnext\n"}, {"next"}},
      {"an unfinished last line counts", 8, {"a\nlast"}, {"a", "last"}},
      {"an overlong unfinished last line does not", 8, {"a\n" + nine}, {"a"}},
      {"whole lines before the request dropped", 8, {"keep:old\nolder\n", dropMark, "new\n"}, {"new"}},
      {"an unfinished line before the request dropped to its end",
       8,
       {"keep:old\nhal", dropMark, "f\nnew\n"},
       {"new"}},
      {"a line feed just after the request ends the dropped line",
       8,
       {"keep:half", dropMark, "\nnew\n"},
       {"new"}},
      {"dropped in several reads", 8, {"keep:a\nb", dropMark, "keep:c\nd", dropMark, "e\nnew\n"}, {"new"}},
      {"a skipped line stays skipped across the request", 8, {"keep:" + nine, dropMark, "y\nnew\n"}, {"new"}},
      {"nothing to drop keeps what follows", 8, {dropMark, "new\n"}, {"new"}},
      {"lines already taken are not taken again", 8, {"a\n", dropMark, "b\n"}, {"a", "b"}},
  };
  for (const LinesCase& c : cases) EXPECT_EQ(run(c), c.lines) << c.name;
}

}  // namespace
}  // namespace quillmote
