// Sealing, opening and framing of one exchange's payloads.

#include "wire/seal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "wire/aes_gcm.hpp"
#include "wire/wire_error.hpp"

namespace quillmote {
namespace {

using nlohmann::json;

// Consecutive byte values that wrap modulo 256, so keyOf(0x40) starts 0x40, 0x41, 0x42. The same
// argument gives the same key, which keeps the cases reproducible.
PairingKey keyOf(std::uint8_t first) {
  PairingKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// Steps by three, so challengeOf(0x00) starts 0, 3, 6 and challengeOf(0x01) starts 1, 4, 7: two
// challenges with different first values differ in every byte.
Bytes challengeOf(std::uint8_t first) {
  Bytes c(challengeSize);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(first + 3 * i);
  return c;
}

const PairingKey key = keyOf(0x40);
const Bytes challenge = challengeOf(0x00);

// Turns the outcome into a value: nullopt means the payload opened. Only WireError is caught, so a
// JSON exception passes through to the test, and the two kinds of failure stay distinct.
template <class Record>
std::optional<WireError> wireErrorOf(ByteView payload, const PairingKey& k, ByteView ch, SealDirection d) {
  try {
    (void)Wire::open<Record>(payload, k, ch, d);
  } catch (const WireError& e) {
    return e;
  }
  return std::nullopt;
}

// Seals an arbitrary plaintext the way Wire::seal does, for payloads no record encodes to.
Bytes sealRaw(std::string_view text, const PairingKey& k, ByteView ch, SealDirection d) {
  const std::uint8_t byte = static_cast<std::uint8_t>(d);
  // The associated data is the challenge followed by one direction byte. The order must match what
  // Wire::open authenticates, or the tests that expect a JSON error would get a key error.
  const ByteView aad[] = {ch, ByteView(&byte, 1)};
  Bytes out(text.size() + sealOverhead);
  // The nonce is fixed, so the same arguments give the same payload on each run.
  Wire::gcmSeal(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), k,
                Wire::GcmNonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}, aad);
  return out;
}

TEST(Seal, RequestOpensToSameFields) {
  for (const auto& request : {DeckRequest{.action = "jog", .value = -12}, DeckRequest{.action = "play"}}) {
    const Bytes sealed = Wire::seal(request, key, challenge, SealDirection::request);
    // Sealing adds a constant number of bytes to the JSON text, whatever the record holds.
    EXPECT_EQ(sealed.size(), toJson(request).size() + sealOverhead);
    const auto back = Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request);
    EXPECT_EQ(back.action, request.action);
    EXPECT_EQ(back.value, request.value);
  }
}

TEST(Seal, ReplyOpensToSameFields) {
  // The arrow takes several bytes in UTF-8, so the size check and the round trip also cover text
  // beyond ASCII.
  const DeckReply reply{.ok = true, .message = "Done → next", .timecode = "01:02:03:04", .keyboard = true};
  const Bytes sealed = Wire::seal(reply, key, challenge, SealDirection::reply);
  EXPECT_EQ(sealed.size(), toJson(reply).size() + sealOverhead);
  const auto back = Wire::open<DeckReply>(sealed, key, challenge, SealDirection::reply);
  EXPECT_EQ(back.ok, reply.ok);
  EXPECT_EQ(back.message, reply.message);
  EXPECT_EQ(back.timecode, reply.timecode);
  EXPECT_EQ(back.keyboard, reply.keyboard);
  // A field left unset must come back unset, not as an empty string.
  EXPECT_FALSE(back.project.has_value());
}

TEST(Seal, SameRecordTwiceGivesEqualLengthDifferentBytes) {
  const DeckRequest request{.action = "status"};
  const Bytes a = Wire::seal(request, key, challenge, SealDirection::request);
  const Bytes b = Wire::seal(request, key, challenge, SealDirection::request);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  // The first 12 bytes of a payload are its nonce. With AES-GCM, reusing a nonce under one key
  // breaks both secrecy and authentication, so two seals of the same record must differ here.
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 12, b.begin())) << "nonces repeat";
}

TEST(Seal, ConcurrentSealsAndOpensStayIndependent) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      // Each thread has its own key and challenge, so state shared between threads by mistake
      // would break authentication or the value check.
      const PairingKey k = keyOf(static_cast<std::uint8_t>(t * 16));
      const Bytes ch = challengeOf(static_cast<std::uint8_t>(t));
      for (int i = 0; i < 200; ++i) {
        // The value is unique across threads and rounds, since i stays below 1000: thread 3 at
        // round 7 seals 3007.
        const DeckRequest request{.action = "jog", .value = t * 1000 + i};
        const Bytes sealed = Wire::seal(request, k, ch, SealDirection::request);
        if (Wire::open<DeckRequest>(sealed, k, ch, SealDirection::request).value != request.value) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Open, RefusesOtherDirectionChallengeOrKeyWithKeyError) {
  const Bytes sealed = Wire::seal(DeckRequest{.action = "play"}, key, challenge, SealDirection::request);
  const Bytes otherChallenge = challengeOf(0x01);
  // challenge || 0x00 || direction must not pass for challenge || direction.
  Bytes longerChallenge(challengeSize + 1, 0x00);
  // Overwrites all but the last byte, which stays 0x00.
  std::copy(challenge.begin(), challenge.end(), longerChallenge.begin());
  PairingKey otherKey = key;
  // One flipped bit in one key byte is enough to make a different key.
  otherKey[31] ^= 0x01;
  struct Case {
    const char* what;
    // The key is held by reference and the challenge as a view, so the objects named in the table
    // must outlive it.
    const PairingKey& k;
    ByteView ch;
    SealDirection d;
  };
  const Case cases[] = {
      {"reply direction", key, challenge, SealDirection::reply},
      {"other challenge", key, otherChallenge, SealDirection::request},
      {"longer challenge", key, longerChallenge, SealDirection::request},
      {"empty challenge", key, ByteView{}, SealDirection::request},
      {"other key", otherKey, challenge, SealDirection::request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wireErrorOf<DeckRequest>(sealed, c.k, c.ch, c.d), WireError(WireError::key));
  }
  // The same payload opens with the right arguments, which shows that the refusals above come from
  // the changed argument and not from a bad payload.
  EXPECT_EQ(wireErrorOf<DeckRequest>(sealed, key, challenge, SealDirection::request), std::nullopt);
}

TEST(Open, EverySingleBitFlipFailsWithKeyError) {
  const Bytes sealed =
      Wire::seal(DeckRequest{.action = "jog", .value = 1}, key, challenge, SealDirection::request);
  // Walks the whole payload, so nonce, ciphertext and tag are all covered. Bit 13, for example, is
  // mask 0x20 in byte 1.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes tampered = sealed;
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_EQ(wireErrorOf<DeckRequest>(tampered, key, challenge, SealDirection::request),
              WireError(WireError::key))
        << "bit " << bit;
  }
}

TEST(Open, ShortOrTruncatedPayloadFailsWithKeyError) {
  const Bytes sealed = Wire::seal(DeckRequest{.action = "play"}, key, challenge, SealDirection::request);
  // The overhead is 28 bytes, so 27 is too short to hold a nonce and tag, while 28 is long enough
  // but its last 16 bytes are not a valid tag. The last size drops just the final byte.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{27}, std::size_t{28}, sealed.size() - 1}) {
    SCOPED_TRACE(size);
    const ByteView cut(sealed.data(), size);
    EXPECT_EQ(wireErrorOf<DeckRequest>(cut, key, challenge, SealDirection::request),
              WireError(WireError::key));
  }
}

TEST(Open, AuthenticEmptyPlaintextFailsInJsonDecodingNotKey) {
  // No plaintext leaves only the 12-byte nonce and the 16-byte tag. The tag is valid, so opening
  // gets as far as the JSON parser, which rejects empty input.
  const Bytes sealed = sealRaw("", key, challenge, SealDirection::request);
  ASSERT_EQ(sealed.size(), 28u);
  EXPECT_THROW((void)Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request),
               json::parse_error);
  // One byte fewer is refused before any decryption could be tried.
  EXPECT_EQ(wireErrorOf<DeckRequest>(ByteView(sealed.data(), 27), key, challenge, SealDirection::request),
            WireError(WireError::key));
}

TEST(Open, AuthenticNonRecordPlaintextPassesJsonErrorThrough) {
  // In order: text that is not JSON, an array instead of an object, an action of the wrong type, a
  // missing action, and a byte that is invalid UTF-8. They raise different nlohmann exceptions, so
  // the check uses their common base.
  for (const char* text : {"not json", "[1]", R"({"action":1})", R"({"value":1})", "{\"action\":\"\xC0\"}"}) {
    SCOPED_TRACE(text);
    const Bytes sealed = sealRaw(text, key, challenge, SealDirection::request);
    EXPECT_THROW((void)Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request),
                 json::exception);
  }
}

TEST(Open, RequestPayloadOpenedAsReplyFailsInJsonDecoding) {
  // Sealed for the reply direction on purpose: authentication then passes, and the failure comes
  // from a reply field the request lacks.
  const Bytes sealed = Wire::seal(DeckRequest{.action = "play"}, key, challenge, SealDirection::reply);
  EXPECT_THROW((void)Wire::open<DeckReply>(sealed, key, challenge, SealDirection::reply), json::out_of_range);
}

TEST(Seal, ReplyAtFrameLimitFramesAndOneMoreByteDoesNot) {
  // JSON size of a reply with an empty message. Each 'x' needs no escaping and adds one byte, so a
  // message of longest - overhead characters encodes to exactly longest bytes.
  const std::size_t overhead = toJson(DeckReply{.ok = true, .message = ""}).size();
  const std::size_t longest = maxFramePayload - sealOverhead;
  const DeckReply fits{.ok = true, .message = std::string(longest - overhead, 'x')};
  const DeckReply tooLong{.ok = true, .message = std::string(longest - overhead + 1, 'x')};
  ASSERT_EQ(toJson(fits).size(), longest);
  const Bytes a = Wire::seal(fits, key, challenge, SealDirection::reply);
  EXPECT_EQ(a.size(), maxFramePayload);
  const Bytes framed = Wire::frame(a);
  EXPECT_EQ(framed.size(), maxFramePayload + 2);
  // Opening takes the payload alone, so the two length bytes are dropped first.
  EXPECT_EQ(Wire::open<DeckReply>(ByteView(framed).subspan(2), key, challenge, SealDirection::reply).message,
            fits.message);
  // Sealing does not enforce the limit; the extra byte is refused only when the payload is framed.
  const Bytes b = Wire::seal(tooLong, key, challenge, SealDirection::reply);
  EXPECT_EQ(b.size(), maxFramePayload + 1);
  try {
    (void)Wire::frame(b);
    ADD_FAILURE() << "framed an over-long payload";
  } catch (const WireError& e) {
    EXPECT_EQ(e, WireError(WireError::invalid));
  }
}

TEST(Frame, PrefixesBigEndianLengthAndRefusesEmptyOrOverLong) {
  const Bytes challengeFrame = Wire::frame(challenge);
  // The 32-byte challenge plus the two-byte prefix, which reads 0x0020.
  ASSERT_EQ(challengeFrame.size(), 34u);
  EXPECT_EQ(challengeFrame[0], 0x00);
  EXPECT_EQ(challengeFrame[1], 0x20);
  EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), challengeFrame.begin() + 2));

  const Bytes full(maxFramePayload, 0xAB);
  const Bytes framed = Wire::frame(full);
  ASSERT_EQ(framed.size(), maxFramePayload + 2);
  // The largest payload is 16384 bytes, 0x4000 in the prefix.
  EXPECT_EQ(framed[0], 0x40);
  EXPECT_EQ(framed[1], 0x00);
  EXPECT_EQ(Bytes(framed.begin() + 2, framed.end()), full);

  EXPECT_EQ(Wire::frame(Bytes{0x7F, 0x01, 0x02}), (Bytes{0x00, 0x03, 0x7F, 0x01, 0x02}));
  // 300 is 0x012C, so both prefix bytes are non-zero and different, and swapping them would show.
  EXPECT_EQ(Wire::frame(Bytes(300, 0x01))[0], 0x01);
  EXPECT_EQ(Wire::frame(Bytes(300, 0x01))[1], 0x2C);

  // 70000 does not fit in 16 bits: cut down, it would become 4464 and look valid, so the size must
  // be checked before it is narrowed.
  for (const std::size_t size : {std::size_t{0}, maxFramePayload + 1, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    const Bytes payload(size, 0x01);
    try {
      (void)Wire::frame(payload);
      ADD_FAILURE() << "framed";
    } catch (const WireError& e) {
      EXPECT_EQ(e, WireError(WireError::invalid));
    }
  }
}

TEST(FrameLength, AcceptsOneTo16384AndRefusesTheRest) {
  struct Case {
    std::uint8_t high, low;
    // Empty when the prefix must be refused.
    std::optional<std::size_t> length;
  };
  // Both edges are covered: 0 and 1 at the bottom, 0x4000 and 0x4001 at the top. 0x0100 must give
  // 256; with the bytes swapped it would give 1.
  const Case cases[] = {
      {0x00, 0x01, 1},
      {0x00, 0x20, 32},
      {0x01, 0x00, 256},
      {0x3F, 0xFF, 16383},
      {0x40, 0x00, 16384},
      {0x00, 0x00, std::nullopt},
      {0x40, 0x01, std::nullopt},
      {0x80, 0x00, std::nullopt},
      {0xFF, 0xFF, std::nullopt},
  };
  for (const auto& c : cases) {
    // The casts print the bytes as numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int{c.high} << " " << int{c.low});
    if (c.length) {
      EXPECT_EQ(Wire::frameLength(c.high, c.low), *c.length);
      continue;
    }
    try {
      (void)Wire::frameLength(c.high, c.low);
      ADD_FAILURE() << "accepted";
    } catch (const WireError& e) {
      EXPECT_EQ(e, WireError(WireError::invalid));
    }
  }
}

}  // namespace
}  // namespace quillmote
