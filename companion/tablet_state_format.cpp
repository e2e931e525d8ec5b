// See tablet_state_format.hpp. A file that holds anything this version does not write is not read at all:
// the caller sets it aside rather than guess at a newer or a damaged form.
#include "companion/tablet_state_format.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace quillmote {
namespace {

using namespace std::chrono;
using nlohmann::json;

// tabletStateText writes this number and tabletStateFromText accepts no other, so raising it makes
// the reader refuse every file written before, and TabletState then sets such a file aside.
constexpr int formatVersion = 1;

// Two-, four-digit fields of the time text; nothing unless every character is a digit.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  // There is no bounds check here: from + count must lie within text, which utcFromText ensures by
  // comparing the whole length first.
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A JSON text in which no object names a key twice (the parser would keep the last silently).
json parsedWithoutDuplicates(std::string_view text) {
  // One set of keys for each object still open, innermost last, so "at" may recur in every
  // tablet's entry but not twice within one.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  const json::parser_callback_t noteKeys = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case json::parse_event_t::array_start:
      case json::parse_event_t::array_end:
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  // Without exceptions, malformed text comes back as a discarded value. A repeated key is turned
  // into the same value below, so the caller needs a single check.
  json document = json::parse(text.begin(), text.end(), noteKeys, /*allow_exceptions=*/false);
  if (duplicate) return json(json::value_t::discarded);
  return document;
}

bool hasExactly(const json& object, std::initializer_list<const char*> keys) {
  // With the sizes equal and each listed key present, no other key can be there, provided the list
  // itself repeats none.
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool nonEmptyText(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

std::string utcText(system_clock::time_point at) {
  // floor goes to the earlier second even before 1970, where a cast would go towards zero: half a
  // second before the epoch becomes 1969-12-31T23:59:59Z. Flooring the day likewise keeps the time
  // of day from being negative.
  const auto second = floor<seconds>(at);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text.data();
}

std::optional<system_clock::time_point> utcFromText(std::string_view text) {
  // A '0' marks a place for a digit, checked later by digits; every other character must match
  // exactly.
  static constexpr std::string_view layout = "0000-00-00T00:00:00Z";
  if (text.size() != layout.size()) return std::nullopt;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '0' && text[i] != layout[i]) return std::nullopt;
  }
  const auto y = digits(text, 0, 4);
  const auto mo = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2);
  const auto mi = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Refuses what the digit checks let through, such as month 13 or 30 February, before the date is
  // turned into a day count.
  if (!date.ok()) return std::nullopt;
  // Summed in whole seconds, which hold any four-digit year; converting to the clock's finer unit
  // before the range check could overflow.
  const sys_seconds at = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
  // The clock's own range (about 1678 to 2262 in nanoseconds) bounds what can be kept.
  if (at < ceil<seconds>(system_clock::time_point::min()) ||
      at > floor<seconds>(system_clock::time_point::max())) {
    return std::nullopt;
  }
  return system_clock::time_point{at};
}

std::string tabletStateText(const std::map<std::string, KeptContact>& contacts) {
  // Made an object explicitly so that no contacts gives {}; a default json would be null, which
  // the reader refuses.
  json tablets = json::object();
  for (const auto& [id, contact] : contacts) {
    tablets[id] = {{"at", utcText(contact.at)}, {"address", contact.address}, {"action", contact.action}};
  }
  const json document = {{"version", formatVersion}, {"tablets", std::move(tablets)}};
  // The replace handler matters because dump otherwise throws on text that is not UTF-8.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::variant<std::map<std::string, KeptContact>, std::string> tabletStateFromText(std::string_view text) {
  const json document = parsedWithoutDuplicates(text);
  if (document.is_discarded()) return std::string("not JSON");
  std::string notOurs = "not the tablets file this version writes";
  if (!hasExactly(document, {"version", "tablets"})) return notOurs;
  // Indexing a const json by an absent key is undefined, so hasExactly has to come first, here and
  // for each entry below.
  const json& version = document["version"];
  // A version written as 1.0 is a floating-point number and is refused.
  if (!version.is_number_integer() || version.get<std::int64_t>() != formatVersion) {
    return notOurs;
  }
  const json& tablets = document["tablets"];
  if (!tablets.is_object()) return notOurs;
  // One bad entry refuses the whole text; the contacts gathered so far are never returned in part.
  std::map<std::string, KeptContact> contacts;
  for (const auto& [id, entry] : tablets.items()) {
    if (id.empty() || !hasExactly(entry, {"at", "address", "action"})) return notOurs;
    const json& at = entry["at"];
    const json& address = entry["address"];
    const json& action = entry["action"];
    // An action may be an empty string, an address may not.
    if (!at.is_string() || !nonEmptyText(address) || !action.is_string()) return notOurs;
    const auto when = utcFromText(at.get_ref<const std::string&>());
    if (!when) return notOurs;
    contacts.emplace(id, KeptContact{*when, address.get<std::string>(), action.get<std::string>()});
  }
  return contacts;
}

}  // namespace quillmote
