// The JSON form of DeckRequest and DeckReply, and WireError's texts.

#include "wire/deck_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "wire/wire_error.hpp"

namespace quillmote {
namespace {

using nlohmann::json;

// Pins down how requests and replies are written as JSON and read back, and which kind of error
// each malformed text gives. Writer tests parse toJson's output with the nlohmann library as an
// independent reader, while reader tests pass literal texts to fromJson. The tabled tests run each
// decode through outcomeOf, which turns the exception type into an Outcome that a table row can
// name. The last tests cover WireError's fixed texts, equality and use in a hash set.
TEST(DeckRequestJson, WritesOnlyPresentFields) {
  EXPECT_EQ(json::parse(toJson(DeckRequest{.action = "play"})), json({{"action", "play"}}));
  const json withValue = json::parse(toJson(DeckRequest{.action = "jog", .value = 3}));
  EXPECT_EQ(withValue, json({{"action", "jog"}, {"value", 3}}));
  // The comparison above would also hold for 3.0, since the library compares integers and floats
  // by value; this makes sure an integer was written.
  EXPECT_TRUE(withValue.at("value").is_number_integer());
}

TEST(DeckReplyJson, MinimalReplyHasExactlyOkAndMessage) {
  // The empty message must still be written, while the optionals left unset must not appear even
  // as null.
  const json j = json::parse(toJson(DeckReply{.ok = true, .message = ""}));
  EXPECT_EQ(j, json({{"ok", true}, {"message", ""}}));
}

TEST(DeckReplyJson, FullReplyRoundTripsEveryField) {
  // Sets all nine fields, with texts that mix multi-byte characters, quotes, a backslash and
  // control characters. keyboard is false on purpose: a present false must not be taken for an
  // absent value.
  const DeckReply reply{.ok = false,
                        .message = "Open a project in Resolve → then try again’s way",
                        .project = "Émission",
                        .timeline = "Timeline 1",
                        .clip = "A001_C002 \"take\" \\ 2",
                        .timecode = "01:00:00:00",
                        .page = "edit",
                        .keyboard = false,
                        .viewer = "cinema\n\t\x01\x1f\x7f\b\f\r/"};
  const std::string text = toJson(reply);
  // None of the sample texts contains this word, so a match could only be a field written as null.
  EXPECT_EQ(text.find("null"), std::string::npos);
  // The library's own tree reader sees the same texts: the writer's escapes are standard JSON.
  const json tree = json::parse(text);
  EXPECT_EQ(tree.size(), 9u);
  EXPECT_EQ(tree.at("message"), reply.message);
  EXPECT_EQ(tree.at("clip"), *reply.clip);
  EXPECT_EQ(tree.at("viewer"), *reply.viewer);
  EXPECT_EQ(tree.at("keyboard"), false);
  const auto back = fromJson<DeckReply>(text);
  EXPECT_EQ(back.ok, reply.ok);
  EXPECT_EQ(back.message, reply.message);
  EXPECT_EQ(back.project, reply.project);
  EXPECT_EQ(back.timeline, reply.timeline);
  EXPECT_EQ(back.clip, reply.clip);
  EXPECT_EQ(back.timecode, reply.timecode);
  EXPECT_EQ(back.page, reply.page);
  EXPECT_EQ(back.keyboard, reply.keyboard);
  EXPECT_EQ(back.viewer, reply.viewer);
}

TEST(DeckRequestJson, ExtremeValuesRoundTrip) {
  // Both ends of the 64-bit range lie beyond what a double holds exactly, so a detour through
  // floating point would show up here, at the latest for the maximum.
  for (const std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                               std::numeric_limits<std::int64_t>::max()}) {
    const auto back = fromJson<DeckRequest>(toJson(DeckRequest{.action = "jog", .value = v}));
    EXPECT_EQ(back.action, "jog");
    EXPECT_EQ(back.value, v);
  }
}

TEST(DeckRecordJson, IllFormedUtf8IsWrittenAsReplacementCharacterPerByte) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each byte of an ill-formed sequence becomes its own U+FFFD: the cut E2 86 gives two and F4 90
  // 80 80 gives four, not one per sequence. Well-formed text passes unchanged right up to the
  // limits, such as U+10FFFF. The first input is split into two literals because the b would
  // otherwise be read as another hex digit of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},                          // cut two-byte sequence
      {"\xE2\x86", r + r},                  // cut three-byte sequence
      {"\xC0\xA0", r + r},                  // overlong space
      {"\xE0\x80\xAF", r + r + r},          // overlong "/"
      {"\xED\xA0\x80", r + r + r},          // surrogate U+D800
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80", r},                          // lone continuation byte
      {"\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBF\xED\x9F\xBF", "\xEF\xBF\xBF\xED\x9F\xBF"},  // U+FFFF and U+D7FF are fine
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    const std::string text = toJson(DeckReply{.ok = true, .message = in});
    // Checked with both readers, so an error shared by our writer and our reader cannot hide.
    EXPECT_EQ(fromJson<DeckReply>(text).message, out);
    EXPECT_EQ(json::parse(text).at("message").get<std::string>(), out);
  }
}

enum class Outcome { decodes, parseError, typeError, outOfRange };

// Runs decode and names the json exception it threw. An exception of another type is not caught
// here and fails the test that called it.
Outcome outcomeOf(const auto& decode) {
  try {
    decode();
    return Outcome::decodes;
  } catch (const json::parse_error&) {
    return Outcome::parseError;
  } catch (const json::type_error&) {
    return Outcome::typeError;
  } catch (const json::out_of_range&) {
    return Outcome::outOfRange;
  }
}

// A row of the request table; action and value are compared only when the outcome is decodes.
struct RequestCase {
  const char* text;
  Outcome outcome;
  const char* action = "";
  std::optional<std::int64_t> value = std::nullopt;
};

TEST(DeckRequestJson, DecodesOrFailsAsTabled) {
  // Three rules are easy to miss. A missing action is outOfRange, but one of the wrong type, null
  // included, is a typeError. A number must be written as an integer, so 3.0 and 3e0 are refused
  // despite their whole value. Large numbers depend on how the library stores them:
  // 9223372036854775808 still fits an unsigned 64-bit integer and is outOfRange for the signed
  // field, whereas 18446744073709551616 and -9223372036854775809 fit no integer type, become
  // floats and give a typeError.
  const RequestCase cases[] = {
      {R"({"action":"play"})", Outcome::decodes, "play"},
      {R"({"action":"jog","value":3})", Outcome::decodes, "jog", 3},
      {R"({"value":-3,"action":"jog"})", Outcome::decodes, "jog", -3},
      {R"( { "action" : "play" , "value" : null } )", Outcome::decodes, "play"},
      {R"({"action":"play","extra":[1,{"x":2}],"ok":"x"})", Outcome::decodes, "play"},
      {R"({"action":"jog","value":9223372036854775807})", Outcome::decodes, "jog",
       std::numeric_limits<std::int64_t>::max()},
      {R"({"action":"jog","value":-9223372036854775808})", Outcome::decodes, "jog",
       std::numeric_limits<std::int64_t>::min()},
      {R"({"action":"a","action":"b"})", Outcome::decodes, "b"},  // the last of duplicate keys wins
      {R"({"action":"→’"})", Outcome::decodes, "→’"},
      {R"({"action":"\u2192"})", Outcome::decodes, "→"},
      {R"({"value":3})", Outcome::outOfRange},
      {R"({"action":null})", Outcome::typeError},
      {R"({"action":3})", Outcome::typeError},
      {R"({"action":["play"]})", Outcome::typeError},
      {R"({"Action":"play"})", Outcome::outOfRange},
      {R"({"action":"jog","value":"3"})", Outcome::typeError},
      {R"({"action":"jog","value":true})", Outcome::typeError},
      {R"({"action":"jog","value":3.5})", Outcome::typeError},
      {R"({"action":"jog","value":3.0})", Outcome::typeError},
      {R"({"action":"jog","value":3e0})", Outcome::typeError},
      {R"({"action":"jog","value":9223372036854775808})", Outcome::outOfRange},
      {R"({"action":"jog","value":18446744073709551615})", Outcome::outOfRange},
      {R"({"action":"jog","value":18446744073709551616})", Outcome::typeError},  // read as a float
      {R"({"action":"jog","value":-9223372036854775809})", Outcome::typeError},
      {R"(["action","play"])", Outcome::typeError},
      {R"("play")", Outcome::typeError},
      {"null", Outcome::typeError},
      {"", Outcome::parseError},
      {R"({"action":"play")", Outcome::parseError},
      {R"({"action":"play"} {})", Outcome::parseError},
      {"{\"action\":\"pl\xFF"
       "ay\"}",
       Outcome::parseError},                                   // ill-formed UTF-8
      {"{\"action\":\"\xED\xA0\x80\"}", Outcome::parseError},  // an encoded surrogate
      {R"({"action":"\ud800"})", Outcome::parseError},         // a lone escaped surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeckRequest got;
    // A mismatch ends the whole test, because the field checks below would otherwise look at a
    // request that was never filled.
    ASSERT_EQ(outcomeOf([&] { got = fromJson<DeckRequest>(c.text); }), c.outcome);
    if (c.outcome != Outcome::decodes) continue;
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.value, c.value);
  }
}

TEST(DeckRequestJson, DeeplyNestedUnknownValueIsSkipped) {
  // A whole frame of brackets under an unknown key: skipping it must not recurse once per level.
  const std::string nested = std::string(8000, '[') + std::string(8000, ']');
  const auto request = fromJson<DeckRequest>(R"({"extra":)" + nested + R"(,"action":"play"})");
  EXPECT_EQ(request.action, "play");
  // The same nesting under a known key is not skipped: an array is no string, so it is refused by
  // type.
  EXPECT_THROW((void)fromJson<DeckRequest>(R"({"action":)" + nested + "}"), json::type_error);
}

struct ReplyCase {
  const char* text;
  Outcome outcome;
};

TEST(DeckReplyJson, DecodesOrFailsAsTabled) {
  // ok and message are required: leaving one out is outOfRange, and null for either is a
  // typeError. For the optional fields null means absent, but another type is still refused, and 1
  // or "yes" does not pass for a bool. Unknown keys are ignored, so a request's text fails only
  // because ok and message are missing.
  const ReplyCase cases[] = {
      {R"({"ok":true,"message":""})", Outcome::decodes},
      {R"({"message":"m","ok":false,"other":1})", Outcome::decodes},
      {R"({"ok":true,"message":"m","keyboard":null,"project":null,"viewer":null})", Outcome::decodes},
      {R"({"ok":true})", Outcome::outOfRange},
      {R"({"message":"m"})", Outcome::outOfRange},
      {R"({"ok":null,"message":"m"})", Outcome::typeError},
      {R"({"ok":1,"message":"m"})", Outcome::typeError},
      {R"({"ok":"true","message":"m"})", Outcome::typeError},
      {R"({"ok":true,"message":null})", Outcome::typeError},
      {R"({"ok":true,"message":5})", Outcome::typeError},
      {R"({"ok":true,"message":"m","keyboard":"yes"})", Outcome::typeError},
      {R"({"ok":true,"message":"m","keyboard":1})", Outcome::typeError},
      {R"({"ok":true,"message":"m","project":1})", Outcome::typeError},
      {R"({"ok":true,"message":"m","timeline":false})", Outcome::typeError},
      {R"({"ok":true,"message":"m","clip":[]})", Outcome::typeError},
      {R"({"ok":true,"message":"m","timecode":{}})", Outcome::typeError},
      {R"({"ok":true,"message":"m","page":2.5})", Outcome::typeError},
      {R"({"ok":true,"message":"m","viewer":true})", Outcome::typeError},
      {R"({"action":"play"})", Outcome::outOfRange},
      {"[]", Outcome::typeError},
      {"{", Outcome::parseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT suffices here, as no decoded value is used afterwards; the remaining rows still run
    // after a mismatch.
    EXPECT_EQ(outcomeOf([&] { (void)fromJson<DeckReply>(c.text); }), c.outcome);
  }
}

TEST(DeckReplyJson, NullOptionalsDecodeAbsentAndKeyOrderDoesNotMatter) {
  const auto a = fromJson<DeckReply>(R"({"ok":true,"message":"m","keyboard":null,"page":"color"})");
  EXPECT_FALSE(a.keyboard.has_value());
  EXPECT_EQ(a.page, "color");
  // An optional tests true when it holds a value, even an empty string, so this checks absence and
  // not emptiness.
  EXPECT_FALSE(a.project || a.timeline || a.clip || a.timecode || a.viewer);
  // The required fields come last here, after the optional ones.
  const auto b = fromJson<DeckReply>(R"({"page":"color","keyboard":true,"message":"m","ok":true})");
  EXPECT_EQ(b.keyboard, true);
  EXPECT_EQ(b.page, a.page);
  EXPECT_EQ(b.message, a.message);
}

TEST(WireErrorText, EachCaseHasItsFixedMessage) {
  const std::pair<WireError::Case, const char*> cases[] = {
      {WireError::closed, "The companion closed the connection."},
      {WireError::invalid, "The companion returned an invalid message."},
      {WireError::timeout, "The companion did not respond."},
      {WireError::key, "Check the pairing key on this computer."},
  };
  for (const auto& [c, text] : cases) {
    const WireError e(c);
    EXPECT_EQ(e.message(), text);
    // Compares characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.which(), c);
  }
}

TEST(WireErrorEquality, SameCaseEqualOtherCaseNotAndHashesApart) {
  EXPECT_EQ(WireError(WireError::closed), WireError(WireError::closed));
  EXPECT_NE(WireError(WireError::closed), WireError(WireError::invalid));
  // The cases convert to WireError implicitly. Of the three entries two are equal, and they merge
  // only if equal errors also hash alike.
  const std::unordered_set<WireError> set{WireError::closed, WireError::closed, WireError::key};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace quillmote
