// JSON reading of the request and reply records. Pure functions, safe on any thread.
//
// The reader takes nlohmann's parser events and fills the record as they come, building no JSON tree (and
// skipping an unknown key's value however deep it nests without recursing). The parser refuses ill-formed
// UTF-8 inside strings, so a received text that is not valid UTF-8 fails as a parse_error like any other
// malformed JSON. A key given twice is read each time: the last value stays, and any ill-typed one fails.
// "value" must be an integer literal: 3.0 and 3e0 carry a fraction or an exponent and are refused, as is
// every integer outside the signed 64-bit range.

#include <limits>
#include <nlohmann/json.hpp>

#include "wire/deck_records.hpp"

namespace quillmote {
namespace {

using nlohmann::json;

// One JSON value as the parser hands it over.
struct Value {
  enum Kind { null, boolean, integer, unsigned_, floating, string, object, array } kind;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string* s = nullptr;

  const char* typeName() const {
    constexpr const char* names[] = {"null",   "boolean", "number", "number",
                                     "number", "string",  "object", "array"};
    return names[kind];
  }
};

[[noreturn]] void wrongType(const char* wanted, const Value& v) {
  throw json::type_error::create(302, std::string("type must be ") + wanted + ", but is " + v.typeName(),
                                 nullptr);
}

void read(std::string& field, Value& v) {
  if (v.kind != Value::string) wrongType("string", v);
  field = std::move(*v.s);
}

void read(bool& field, const Value& v) {
  if (v.kind != Value::boolean) wrongType("boolean", v);
  field = v.b;
}

void read(std::optional<std::string>& field, Value& v) {
  if (v.kind == Value::null) {
    field.reset();
    return;
  }
  read(field.emplace(), v);
}

void read(std::optional<bool>& field, const Value& v) {
  if (v.kind == Value::null) {
    field.reset();
    return;
  }
  read(field.emplace(), v);
}

void read(std::optional<std::int64_t>& field, const Value& v) {
  switch (v.kind) {
    case Value::null:
      field.reset();
      return;
    case Value::integer:
      field = v.i;
      return;
    case Value::unsigned_:
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw json::out_of_range::create(
            406, "\"value\" " + std::to_string(v.u) + " is out of the signed 64-bit range", nullptr);
      }
      field = static_cast<std::int64_t>(v.u);
      return;
    case Value::boolean:
    case Value::floating:
    case Value::string:
    case Value::object:
    case Value::array:
      wrongType("integer", v);
  }
}

[[noreturn]] void missing(const char* name) {
  throw json::out_of_range::create(403, std::string("key '") + name + "' not found", nullptr);
}

// Parser events for one flat object. Fields::set(key, value) takes each member of the top object; members
// nested deeper (inside an unknown key's value) are skipped.
template <class Fields>
class ObjectReader {
 public:
  explicit ObjectReader(Fields& fields) : fields_(fields) {}

  bool null() { return value({.kind = Value::null}); }
  bool boolean(bool b) { return value({.kind = Value::boolean, .b = b}); }
  bool number_integer(std::int64_t i) { return value({.kind = Value::integer, .i = i}); }
  bool number_unsigned(std::uint64_t u) { return value({.kind = Value::unsigned_, .u = u}); }
  bool number_float(double, const std::string&) { return value({.kind = Value::floating}); }
  bool string(std::string& s) { return value({.kind = Value::string, .s = &s}); }
  bool binary(json::binary_t&) { return value({.kind = Value::string}); }  // JSON text carries no binary
  bool start_object(std::size_t) { return open(Value::object); }
  bool start_array(std::size_t) { return open(Value::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  bool value(Value v) {
    if (depth_ == 0) wrongType("object", v);
    if (depth_ == 1) fields_.set(key_, v);
    return true;
  }
  bool open(Value::Kind kind) {
    if (depth_ != 1 || !fields_.known(key_)) {
      if (depth_ == 0 && kind != Value::object) wrongType("object", Value{.kind = kind});
      ++depth_;
      return true;
    }
    Value v{.kind = kind};
    fields_.set(key_, v);  // a known key holds no object or array: this throws
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  Fields& fields_;
  int depth_ = 0;
  std::string key_;
};

template <class Fields>
void readObject(std::string_view text, Fields& fields) {
  ObjectReader<Fields> reader(fields);
  json::sax_parse(text.begin(), text.end(), &reader);
}

struct RequestFields {
  DeckRequest record;
  bool action = false;

  static bool known(std::string_view k) { return k == "action" || k == "value"; }
  void set(std::string_view k, Value& v) {
    if (k == "action") {
      read(record.action, v);
      action = true;
    } else if (k == "value") {
      read(record.value, v);
    }
  }
};

struct ReplyFields {
  DeckReply record{.ok = false, .message = {}};
  bool ok = false;
  bool message = false;

  static bool known(std::string_view k) {
    return k == "ok" || k == "message" || k == "project" || k == "timeline" || k == "clip" ||
           k == "timecode" || k == "page" || k == "keyboard" || k == "viewer";
  }
  void set(std::string_view k, Value& v) {
    if (k == "ok") {
      read(record.ok, v);
      ok = true;
    } else if (k == "message") {
      read(record.message, v);
      message = true;
    } else if (k == "project") {
      read(record.project, v);
    } else if (k == "timeline") {
      read(record.timeline, v);
    } else if (k == "clip") {
      read(record.clip, v);
    } else if (k == "timecode") {
      read(record.timecode, v);
    } else if (k == "page") {
      read(record.page, v);
    } else if (k == "keyboard") {
      read(record.keyboard, v);
    } else if (k == "viewer") {
      read(record.viewer, v);
    }
  }
};

}  // namespace

template <>
DeckRequest fromJson<DeckRequest>(std::string_view text) {
  RequestFields fields;
  readObject(text, fields);
  if (!fields.action) missing("action");
  return std::move(fields.record);
}

template <>
DeckReply fromJson<DeckReply>(std::string_view text) {
  ReplyFields fields;
  readObject(text, fields);
  if (!fields.ok) missing("ok");
  if (!fields.message) missing("message");
  return std::move(fields.record);
}

}  // namespace quillmote
