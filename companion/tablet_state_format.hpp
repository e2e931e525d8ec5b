#pragma once
// The text of tablets.json and its strict reader: {"version": 1, "tablets": {ID: {"at": UTC, "address": ...,
// "action": ...}}}, and the UTC time text it uses ("2027-01-04T05:10:23Z"). Pure functions; safe on any
// thread.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "companion/tablet_state.hpp"

namespace quillmote {

// The time to the second (rounded down) as "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string utcText(std::chrono::system_clock::time_point at);
// The time utcText wrote; nothing for any other text (another layout, a date or time out of range).
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> utcFromText(std::string_view text);

// The file's whole text, ending in a line break. Text that is not UTF-8 is written with U+FFFD in its place.
[[nodiscard]] std::string tabletStateText(const std::map<std::string, KeptContact>& contacts);

// The contacts a text of tabletStateText holds, or why the text is not one ("not JSON", ...): exactly these
// keys, each once, of these types, version 1, a non-empty id and address, a time as utcText writes it.
[[nodiscard]] std::variant<std::map<std::string, KeptContact>, std::string> tabletStateFromText(
    std::string_view text);

}  // namespace quillmote
