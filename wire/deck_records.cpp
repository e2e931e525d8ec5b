// JSON form of the request and reply records. Pure functions, safe on any thread.
//
// Reading: nlohmann's parser refuses ill-formed UTF-8 inside strings, so a received text that is not valid
// UTF-8 fails as a parse_error like any other malformed JSON. A duplicate key keeps its last value.
// "value" must be written as an integer literal: 3.0 and 3e0 are numbers with a fraction or exponent and are
// refused, like every integer outside the signed 64-bit range.
// Writing: a text field holding ill-formed UTF-8 has each bad byte replaced by U+FFFD, so encoding never
// fails.

#include "wire/deck_records.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace quillmote {
namespace {

using nlohmann::json;

json parseObject(std::string_view text) {
  json j = json::parse(text.begin(), text.end());
  if (!j.is_object()) {
    throw json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  }
  return j;
}

// A required key: present, not null, of its type (at() and get() throw the library's own errors).
template <class T>
T required(const json& object, const char* name) {
  return object.at(name).get<T>();
}

// An optional key: missing or null is absent; any other type fails through get().
template <class T>
std::optional<T> optional(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    throw json::type_error::create(302, std::string("type must be integer, but is ") + it->type_name(), &*it);
  }
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw json::out_of_range::create(406, std::string("\"") + name + "\" is out of the signed 64-bit range",
                                       &*it);
    }
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

template <class T>
void put(json& object, const char* name, const std::optional<T>& field) {
  if (field) object[name] = *field;
}

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string toJson(const DeckRequest& request) {
  json j = json::object();
  j["action"] = request.action;
  put(j, "value", request.value);
  return dump(j);
}

std::string toJson(const DeckReply& reply) {
  json j = json::object();
  j["ok"] = reply.ok;
  j["message"] = reply.message;
  put(j, "project", reply.project);
  put(j, "timeline", reply.timeline);
  put(j, "clip", reply.clip);
  put(j, "timecode", reply.timecode);
  put(j, "page", reply.page);
  put(j, "keyboard", reply.keyboard);
  put(j, "viewer", reply.viewer);
  return dump(j);
}

template <>
DeckRequest fromJson<DeckRequest>(std::string_view text) {
  const json j = parseObject(text);
  return DeckRequest{.action = required<std::string>(j, "action"), .value = optionalInteger(j, "value")};
}

template <>
DeckReply fromJson<DeckReply>(std::string_view text) {
  const json j = parseObject(text);
  return DeckReply{
      .ok = required<bool>(j, "ok"),
      .message = required<std::string>(j, "message"),
      .project = optional<std::string>(j, "project"),
      .timeline = optional<std::string>(j, "timeline"),
      .clip = optional<std::string>(j, "clip"),
      .timecode = optional<std::string>(j, "timecode"),
      .page = optional<std::string>(j, "page"),
      .keyboard = optional<bool>(j, "keyboard"),
      .viewer = optional<std::string>(j, "viewer"),
  };
}

}  // namespace quillmote
