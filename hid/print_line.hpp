#pragma once
// Writes one diagnostic line whole, even while other threads print to the same stream.
// Safe from any thread; the stream stays owned by the caller.

#include <cstdio>
#include <string_view>

namespace quillmote {

enum class LineFlush { no, yes };

// Writes line and a line feed as one piece under the stream's lock, then flushes it when asked.
void printLine(std::FILE* out, std::string_view line, LineFlush flush);

}  // namespace quillmote
