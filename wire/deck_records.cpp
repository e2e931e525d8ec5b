// JSON writing of the request and reply records. Pure functions, safe on any thread.
//
// The writer appends straight into one string: it sits on every exchange, so it builds no JSON tree.
// Each byte of a text field that is not part of well-formed UTF-8 becomes U+FFFD, so encoding never fails and
// never yields text the reader would refuse. Absent optionals are left out, never written as null.

#include "wire/deck_records.hpp"

#include <charconv>

#include "wire/utf8.hpp"

namespace quillmote {
namespace {

bool plainAscii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
}

void appendString(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    if (plainAscii(text[i])) {
      std::size_t j = i + 1;
      while (j < text.size() && plainAscii(text[j])) ++j;
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
      }
      ++i;
      continue;
    }
    const std::size_t n = Utf8::sequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  out += '"';
}

class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t expected) {
    out_.reserve(expected);
    out_ += '{';
  }
  void field(const char* name, std::string_view text) {
    key(name);
    appendString(out_, text);
  }
  void field(const char* name, bool b) {
    key(name);
    out_ += b ? "true" : "false";
  }
  void field(const char* name, std::int64_t v) {
    key(name);
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out_.append(buffer, end);
  }
  template <class T>
  void field(const char* name, const std::optional<T>& v) {
    if (v) field(name, *v);
  }
  std::string done() && {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void key(const char* name) {
    if (out_.size() > 1) out_ += ',';
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  std::string out_;
};

std::size_t sizeOf(const std::optional<std::string>& s) {
  return s ? s->size() + 16 : 0;
}

}  // namespace

std::string toJson(const DeckRequest& request) {
  ObjectWriter w(request.action.size() + 48);
  w.field("action", request.action);
  w.field("value", request.value);
  return std::move(w).done();
}

std::string toJson(const DeckReply& reply) {
  ObjectWriter w(reply.message.size() + sizeOf(reply.project) + sizeOf(reply.timeline) + sizeOf(reply.clip) +
                 sizeOf(reply.timecode) + sizeOf(reply.page) + sizeOf(reply.viewer) + 48);
  w.field("ok", reply.ok);
  w.field("message", reply.message);
  w.field("project", reply.project);
  w.field("timeline", reply.timeline);
  w.field("clip", reply.clip);
  w.field("timecode", reply.timecode);
  w.field("page", reply.page);
  w.field("keyboard", reply.keyboard);
  w.field("viewer", reply.viewer);
  return std::move(w).done();
}

}  // namespace quillmote
