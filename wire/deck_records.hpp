#pragma once
// The request and reply records exchanged with the tablet, and their JSON form.
// Plain values. Decoding throws the JSON library's own exception (nlohmann::json::exception).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmote {

struct DeckRequest {
  std::string action;
  std::optional<std::int64_t> value{};
};

// Fields in declaration order; build as DeckReply{.ok = false, .message = "..."}.
struct DeckReply {
  bool ok;
  std::string message;
  std::optional<std::string> project{};
  std::optional<std::string> timeline{};
  std::optional<std::string> clip{};
  std::optional<std::string> timecode{};
  std::optional<std::string> page{};
  std::optional<bool> keyboard{};
  std::optional<std::string> viewer{};
};

// One JSON object; absent optionals are left out, never written as null. Never fails.
[[nodiscard]] std::string toJson(const DeckRequest& request);
[[nodiscard]] std::string toJson(const DeckReply& reply);

// Strict decoding: required keys with their JSON type, optional keys missing/null = absent, an optional key
// of another type fails, unknown keys are ignored. Throws nlohmann::json::exception on any failure.
template <class Record>
[[nodiscard]] Record fromJson(std::string_view text);
template <>
[[nodiscard]] DeckRequest fromJson<DeckRequest>(std::string_view text);
template <>
[[nodiscard]] DeckReply fromJson<DeckReply>(std::string_view text);

}  // namespace quillmote
