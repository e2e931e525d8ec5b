// Key text, the pairing code's checks, and the pairing URL's writer and reader.
// The URL is read with liburiparser (RFC 3986); its query is split and decoded here, because "+" must stay a
// plus sign and an empty segment between two "&" counts as an item.

#include "wire/pairing_code.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/utf8.hpp"

namespace quillmote {
namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t maxHostCharacters = 253;
constexpr std::size_t maxUrlBytes = 1024;

int base64Digit(char c) {
  const auto at = base64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Strict RFC 4648 decoding: alphabet only, "=" only as the last one or two characters, length a multiple of
// four. Unused low bits of the last digit are not required to be zero.
std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view digits = text.substr(0, text.size() - pad);
  Bytes out;
  out.reserve(digits.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : digits) {
    const int d = base64Digit(c);
    if (d < 0) return std::nullopt;  // also a third "=" or one in the middle
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // One digit alone in the final quad carries less than a byte.
  if (digits.size() % 4 == 1) return std::nullopt;
  return out;
}

// Unicode space separators (Zs), U+0009..U+000D, U+0085, U+2028 and U+2029.
bool isBlank(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Letters, digits, ".", "-", "+", "/" and the two other unreserved marks "_" and "~" stay; everything else
// ("&", "=", "#", "%", space and every non-ASCII byte among them) is percent-encoded.
void appendEncoded(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '+' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      const auto b = static_cast<std::uint8_t>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
}

// Percent-decoding; "+" stays a plus sign. The URI parser has already refused a "%" without two hex digits,
// but a stray one is refused here too rather than read.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

std::string_view rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

bool present(const UriTextRangeA& range) {
  return range.first != nullptr;
}

struct ParsedUri {
  UriUriA uri{};
  bool ok = false;
  explicit ParsedUri(std::string_view text) {
    const char* errorPos = nullptr;
    ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
  }
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

// Splits at every "&" (an empty segment is an item too) and each item at its first "=".
std::optional<std::vector<QueryItem>> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const auto eq = item.find('=');
    auto name = percentDecode(item.substr(0, eq));
    if (!name) return std::nullopt;
    QueryItem decoded{.name = std::move(*name), .value = std::nullopt};
    if (eq != std::string_view::npos) {
      decoded.value = percentDecode(item.substr(eq + 1));
      if (!decoded.value) return std::nullopt;
    }
    items.push_back(std::move(decoded));
    if (items.size() > 3) return items;  // already one too many; no need to read further
    if (amp == std::string_view::npos) return items;
    query.remove_prefix(amp + 1);
  }
}

const QueryItem* firstNamed(const std::vector<QueryItem>& items, std::string_view name) {
  const auto it =
      std::find_if(items.begin(), items.end(), [&](const QueryItem& i) { return i.name == name; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

std::string keyText(const PairingKey& key) {
  constexpr auto digit = [](std::uint32_t v) { return base64Alphabet[v & 0x3F]; };
  std::string out;
  out.reserve(44);
  std::size_t i = 0;
  for (; i + 3 <= key.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{key[i]} << 16) | (std::uint32_t{key[i + 1]} << 8) | key[i + 2];
    out += digit(v >> 18);
    out += digit(v >> 12);
    out += digit(v >> 6);
    out += digit(v);
  }
  // 32 = 10 * 3 + 2: the last two bytes make three digits and one "=".
  const std::uint32_t v = (std::uint32_t{key[i]} << 16) | (std::uint32_t{key[i + 1]} << 8);
  out += digit(v >> 18);
  out += digit(v >> 12);
  out += digit(v >> 6);
  out += '=';
  return out;
}

std::optional<PairingKey> keyFromText(std::string_view text) {
  const auto bytes = base64Decode(text);
  if (!bytes || bytes->size() != pairingKeySize) return std::nullopt;
  PairingKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<PairingCode> PairingCode::make(std::string host, std::string key) {
  if (host.empty()) return std::nullopt;
  // A host that is not well-formed UTF-8 is no text at all, and is refused like a blank one.
  const auto characters = Utf8::decode(host);
  if (!characters || characters->size() > maxHostCharacters) return std::nullopt;
  if (std::any_of(characters->begin(), characters->end(), isBlank)) return std::nullopt;
  if (!keyFromText(key)) return std::nullopt;
  return PairingCode(std::move(host), std::move(key));
}

std::optional<std::string> PairingCode::url() const {
  std::string out = "quillmote://pair?v=1&host=";
  appendEncoded(out, host_);
  out += "&key=";
  appendEncoded(out, key_);
  // Our own reader refuses a longer text; such a URL (only a host of many non-ASCII characters can make one)
  // would pair no tablet, so none is given.
  if (out.size() > maxUrlBytes) return std::nullopt;
  return out;
}

std::optional<PairingCode> PairingCode::parse(std::string_view text) {
  if (text.size() > maxUrlBytes) return std::nullopt;
  const ParsedUri parsed(text);
  if (!parsed.ok) return std::nullopt;
  const UriUriA& uri = parsed.uri;
  if (!present(uri.scheme) || rangeText(uri.scheme) != "quillmote") return std::nullopt;
  if (!present(uri.hostText) || rangeText(uri.hostText) != "pair") return std::nullopt;
  if (uri.pathHead != nullptr || uri.absolutePath) return std::nullopt;
  if (present(uri.userInfo)) return std::nullopt;
  if (present(uri.portText)) return std::nullopt;
  if (present(uri.fragment)) return std::nullopt;
  if (!present(uri.query)) return std::nullopt;
  const auto items = queryItems(rangeText(uri.query));
  if (!items || items->size() != 3) return std::nullopt;
  for (const std::string_view name : {"v", "host", "key"}) {
    if (std::count_if(items->begin(), items->end(), [&](const QueryItem& i) { return i.name == name; }) !=
        1) {
      return std::nullopt;
    }
  }
  const QueryItem* v = firstNamed(*items, "v");
  if (!v->value || *v->value != "1") return std::nullopt;
  const QueryItem* host = firstNamed(*items, "host");
  if (!host->value) return std::nullopt;
  const QueryItem* key = firstNamed(*items, "key");
  if (!key->value) return std::nullopt;
  return make(*host->value, *key->value);
}

}  // namespace quillmote
