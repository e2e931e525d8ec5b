// Key text, PairingCode's checks, and the pairing URL written and read back.

#include "wire/pairing_code.hpp"

#include <gtest/gtest.h>

#include <string>

#include "wire/random.hpp"

namespace quillmote {
namespace {

// The key text of FB EF BE FF FF FF 00 01 .. 19: it holds both "+" and "/".
const std::string K = "++++////AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBk=";

// Builds the 32 bytes that K spells. After six fixed bytes, i - 6 counts from 0 at index 6 to 25
// (0x19) at index 31. FB EF BE splits into four six-bit groups of 62 and FF FF FF into four of 63,
// which gives the leading "++++////".
PairingKey sampleKey() {
  PairingKey key{0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF};
  for (std::size_t i = 6; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i - 6);
  return key;
}

// Repeats whole strings, so n counts characters when s is one character: 253 times "é" is 506
// bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KeyText, Is44CharactersEndingInOneEqualsAndReadsBack) {
  EXPECT_EQ(keyText(sampleKey()), K);
  // 32 bytes are 256 bits: 42 digits carry 252 of them, a 43rd carries the last four, and one "="
  // fills the group up to 44.
  EXPECT_EQ(keyText(PairingKey{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  for (int i = 0; i < 16; ++i) {
    const PairingKey key = Wire::makeKey();
    const std::string text = keyText(key);
    ASSERT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    // Index 42 is the last real digit, so this rules out a second pad.
    EXPECT_NE(text[42], '=');
    EXPECT_EQ(keyFromText(text), key);
    EXPECT_TRUE(PairingCode::make("h", text).has_value());
  }
}

TEST(PairingCodeMake, AcceptsOrRefusesAsTabled) {
  std::string keyWithBreak = K;
  // 45 characters with the break in the middle, which a decoder that skips line breaks would
  // accept.
  keyWithBreak.insert(20, "\n");
  struct Case {
    std::string what, host, key;
    bool made;
  };
  // The host limit counts characters, not bytes: 253 four-byte characters take 1012 bytes and
  // pass, while 254 plain letters do not. The non-canonical key ends in "l" where K ends in "k";
  // these digits, 37 and 36, differ only in the two spare low bits, so both spell the same 32
  // bytes. The keys of 24, 31 and 33 bytes are valid Base64 and are refused for their length
  // alone.
  const Case cases[] = {
      {"plain", "studio-mac.local", K, true},
      {"one character", "h", K, true},
      {"253 characters", std::string(253, 'a'), K, true},
      {"253 two-byte characters", repeat("é", 253), K, true},
      {"253 four-byte characters", repeat("\xF0\x9F\x98\x80", 253), K, true},
      {"zero-width space is no blank", "a\u200Bb", K, true},
      {"non-canonical last digit", "h", "++++////AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBl=", true},
      {"empty host", "", K, false},
      {"254 characters", std::string(254, 'a'), K, false},
      {"254 two-byte characters", repeat("é", 254), K, false},
      {"space", "studio mac", K, false},
      {"trailing space", "studio ", K, false},
      {"tab", "studio\tmac", K, false},
      {"line feed at end", "studio\n", K, false},
      {"vertical tab", "a\vb", K, false},
      {"form feed", "a\fb", K, false},
      {"carriage return", "a\rb", K, false},
      {"next line U+0085", "a\u0085b", K, false},
      {"no-break space", "a\u00A0b", K, false},
      {"ogham space", "a\u1680b", K, false},
      {"em space", "a\u2003b", K, false},
      {"hair space", "a\u200Ab", K, false},
      {"line separator", "a\u2028b", K, false},
      {"paragraph separator", "a\u2029b", K, false},
      {"narrow no-break space", "a\u202Fb", K, false},
      {"medium mathematical space", "a\u205Fb", K, false},
      {"ideographic space", "a\u3000b", K, false},
      {"ill-formed UTF-8", "studio\xFF", K, false},
      {"truncated UTF-8", "studio\xC3", K, false},
      {"overlong space",
       "a\xC0\xA0"
       "b",
       K, false},
      {"encoded surrogate", "a\xED\xA0\x80", K, false},
      {"empty key", "h", "", false},
      {"key without final =", "h", K.substr(0, 43), false},
      {"key with line break", "h", keyWithBreak, false},
      {"key with trailing line break", "h", K + "\n", false},
      {"key with space", "h", " " + K.substr(1), false},
      {"url-safe alphabet", "h", "----____AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBk=", false},
      {"= in the middle", "h", "++++////AAECAwQFBgcICQoLDA0ODxAREhMUF=YXGBk=", false},
      {"24 bytes", "h", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"33 bytes", "h", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"31 bytes", "h", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false},
      {"three pads", "h", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA===", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto code = PairingCode::make(c.host, c.key);
    ASSERT_EQ(code.has_value(), c.made);
    if (!code) continue;
    EXPECT_EQ(code->host(), c.host);
    // The text comes back as it was given, so the non-canonical key keeps its "l".
    EXPECT_EQ(code->key(), c.key);
  }
}

TEST(PairingCodeUrl, WritesPlusAndSlashUnescapedAndEncodesDelimiters) {
  const auto code = PairingCode::make("studio-mac.local", K);
  ASSERT_TRUE(code);
  // The first 43 characters of K go in as they are, "+" and "/" included, and only the closing "="
  // becomes %3D.
  EXPECT_EQ(code->url(), "quillmote://pair?v=1&host=studio-mac.local&key=" + K.substr(0, 43) + "%3D");

  const auto odd = PairingCode::make("a&b=c#d%e?f/g+h", K);
  ASSERT_TRUE(odd);
  // Characters that would end or split the query, or start an escape, are encoded; "/" and "+"
  // stay, so a reader must not turn "+" into a space.
  EXPECT_EQ(odd->url(), "quillmote://pair?v=1&host=a%26b%3Dc%23d%25e%3Ff/g+h&key=" + K.substr(0, 43) + "%3D");

  // Non-ASCII text is escaped byte by byte: É is C3 89 and ’ is E2 80 99.
  const auto accented = PairingCode::make("Émile’s-Mac.local", K);
  ASSERT_TRUE(accented);
  EXPECT_EQ(accented->url(),
            "quillmote://pair?v=1&host=%C3%89mile%E2%80%99s-Mac.local&key=" + K.substr(0, 43) + "%3D");
}

TEST(PairingCodeUrl, ParsesBackToEqualCode) {
  // 150 times "é" grows to 900 characters once escaped, which makes a URL of 26 + 900 + 5 + 46 =
  // 977, still within the 1024 bytes that parse accepts.
  const std::string hosts[] = {"studio-mac.local", "a&b=c#d%e?f/g+h",     "Émile’s-Mac.local",
                               "x[y]z@w:1",        std::string(253, 'a'), repeat("é", 150)};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const auto code = PairingCode::make(host, K);
    ASSERT_TRUE(code);
    const auto url = code->url();
    ASSERT_TRUE(url);
    EXPECT_EQ(PairingCode::parse(*url), code);
  }
}

TEST(PairingCodeUrl, GivesNothingWhenOurReaderWouldRefuseItsLength) {
  // A valid code whose URL would be too long: each character escapes to 12, so the host alone
  // takes 3036. make() therefore succeeds where url() gives nothing, and callers have to check
  // both.
  const auto code = PairingCode::make(repeat("\xF0\x9F\x98\x80", 253), K);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->url(), std::nullopt);
}

TEST(PairingCodeParse, AcceptsOrRefusesAsTabled) {
  const std::string ok = "quillmote://pair?v=1&host=studio-mac.local&key=" + K;
  const std::string tail = "v=1&host=studio-mac.local&key=" + K;
  // 1024 bytes that parse: 26 + 949 + 5 + 44, the host 79 encoded four-byte characters and one "a".
  const std::string longHost = repeat("%F0%9F%98%80", 79) + "a";
  const std::string at1024 = "quillmote://pair?v=1&host=" + longHost + "&key=" + K;
  // The host is only 81 characters once decoded, well under its own limit, so the URL's length is
  // the sole reason for refusal.
  const std::string at1025 = "quillmote://pair?v=1&host=" + longHost + "a&key=" + K;
  // Guards the sum above: if the prefix or the key text changed length, the two boundary rows
  // would no longer test the boundary.
  ASSERT_EQ(at1024.size(), 1024u);
  struct Case {
    std::string what, text;
    std::optional<std::string> host;  // the host of the code read, or nothing for a refusal
  };
  // The scheme and "pair" must match exactly, in case too, and without port, user, path or
  // fragment. The query needs v, host and key once each, in any order, with nothing extra and no
  // empty item. It is split before it is decoded: %76 counts as the name v, %26 becomes part of
  // the host instead of a separator, and a second "=" belongs to the value. The NUL row passes its
  // length, 33, because a plain literal would stop at the NUL.
  const Case cases[] = {
      {"as written", ok, "studio-mac.local"},
      {"final = encoded", "quillmote://pair?v=1&host=studio-mac.local&key=" + K.substr(0, 43) + "%3D",
       "studio-mac.local"},
      {"key first, v last", "quillmote://pair?key=" + K + "&host=studio-mac.local&v=1", "studio-mac.local"},
      {"host first", "quillmote://pair?host=studio-mac.local&v=1&key=" + K, "studio-mac.local"},
      {"encoded name", "quillmote://pair?%76=1&host=h&key=" + K, "h"},
      {"= inside value", "quillmote://pair?v=1&host=a=b&key=" + K, "a=b"},
      {"encoded ampersand", "quillmote://pair?v=1&host=a%26b&key=" + K, "a&b"},
      {"1024 bytes", at1024, repeat("\xF0\x9F\x98\x80", 79) + "a"},
      {"1025 bytes", at1025, std::nullopt},
      {"empty", "", std::nullopt},
      {"other scheme", "quillmotes://pair?" + tail, std::nullopt},
      {"scheme case", "Quillmote://pair?" + tail, std::nullopt},
      {"no scheme", "//pair?" + tail, std::nullopt},
      {"other host", "quillmote://pairs?" + tail, std::nullopt},
      {"host case", "quillmote://Pair?" + tail, std::nullopt},
      {"encoded host", "quillmote://p%61ir?" + tail, std::nullopt},
      {"no host", "quillmote:?" + tail, std::nullopt},
      {"empty host", "quillmote://?" + tail, std::nullopt},
      {"path /", "quillmote://pair/?" + tail, std::nullopt},
      {"path /x", "quillmote://pair/x?" + tail, std::nullopt},
      {"port", "quillmote://pair:58942?" + tail, std::nullopt},
      {"empty port", "quillmote://pair:?" + tail, std::nullopt},
      {"user", "quillmote://me@pair?" + tail, std::nullopt},
      {"user and password", "quillmote://me:pw@pair?" + tail, std::nullopt},
      {"empty user", "quillmote://@pair?" + tail, std::nullopt},
      {"fragment", ok + "#x", std::nullopt},
      {"empty fragment", ok + "#", std::nullopt},
      {"no query", "quillmote://pair", std::nullopt},
      {"empty query", "quillmote://pair?", std::nullopt},
      {"two items", "quillmote://pair?v=1&host=h", std::nullopt},
      {"four items", ok + "&x=1", std::nullopt},
      {"trailing &", ok + "&", std::nullopt},
      {"empty item between", "quillmote://pair?v=1&&host=h&key=" + K, std::nullopt},
      {"host twice, no key", "quillmote://pair?v=1&host=h&host=" + K, std::nullopt},
      {"v twice", "quillmote://pair?v=1&v=1&host=h", std::nullopt},
      {"name case", "quillmote://pair?V=1&host=h&key=" + K, std::nullopt},
      {"v = 2", "quillmote://pair?v=2&host=h&key=" + K, std::nullopt},
      {"v = 01", "quillmote://pair?v=01&host=h&key=" + K, std::nullopt},
      {"v without =", "quillmote://pair?v&host=h&key=" + K, std::nullopt},
      {"v empty", "quillmote://pair?v=&host=h&key=" + K, std::nullopt},
      {"host without =", "quillmote://pair?v=1&host&key=" + K, std::nullopt},
      {"empty host value", "quillmote://pair?v=1&host=&key=" + K, std::nullopt},
      {"key without =", "quillmote://pair?v=1&host=h&key", std::nullopt},
      {"+ read as space", "quillmote://pair?v=1&host=h&key=%20%20%20%20" + K.substr(4), std::nullopt},
      {"+ replaced by space", "quillmote://pair?v=1&host=h&key=    " + K.substr(4), std::nullopt},
      {"encoded space in host", "quillmote://pair?v=1&host=a%20b&key=" + K, std::nullopt},
      {"raw non-ASCII", "quillmote://pair?v=1&host=\xC3\x89&key=" + K, std::nullopt},
      {"ill-formed UTF-8 host", "quillmote://pair?v=1&host=%FF&key=" + K, std::nullopt},
      {"bad escape", "quillmote://pair?v=1&host=a%zz&key=" + K, std::nullopt},
      {"cut escape", "quillmote://pair?v=1&key=" + K + "&host=a%4", std::nullopt},
      {"short key", "quillmote://pair?v=1&host=h&key=" + K.substr(0, 43), std::nullopt},
      {"embedded NUL", std::string("quillmote://pair?v=1&host=h\0&key=", 33) + K, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto code = PairingCode::parse(c.text);
    // Stops at the first wrong row, since the code and the expected host are both read below only
    // when present.
    ASSERT_EQ(code.has_value(), c.host.has_value());
    if (!code) continue;
    EXPECT_EQ(code->host(), *c.host);
    // Holds for the rows that end in %3D as well: the key is compared after decoding.
    EXPECT_EQ(code->key(), K);
  }
}

}  // namespace
}  // namespace quillmote
