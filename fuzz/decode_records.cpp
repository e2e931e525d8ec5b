// Decoding both records from outside text; whatever decodes must survive encoding and decoding unchanged.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "wire/deck_records.hpp"

using namespace quillmote;

namespace {

bool same(const DeckRequest& a, const DeckRequest& b) {
  return a.action == b.action && a.value == b.value;
}

bool same(const DeckReply& a, const DeckReply& b) {
  return a.ok == b.ok && a.message == b.message && a.project == b.project && a.timeline == b.timeline &&
         a.clip == b.clip && a.timecode == b.timecode && a.page == b.page && a.keyboard == b.keyboard &&
         a.viewer == b.viewer;
}

template <class Record>
void roundTrip(std::string_view text) {
  std::optional<Record> decoded;
  try {
    decoded = fromJson<Record>(text);
  } catch (const nlohmann::json::exception&) {
    return;
  }
  // A decoded record holds only well-formed UTF-8, so encoding must not alter it, and must not throw.
  if (!same(fromJson<Record>(toJson(*decoded)), *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<DeckRequest>(text);
  roundTrip<DeckReply>(text);
  return 0;
}
