// Known-answer tests: our cipher agrees byte for byte with independent AES-256-GCM implementations.

#include "wire/aes_gcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "wire/seal.hpp"

namespace quillmote {
namespace {

// Checks AES-256-GCM sealing and opening against fixed vectors written as hex text. hex() and
// fixed() turn that text into buffers and arrays, and combined() joins nonce, ciphertext and tag
// into the one sealed block that gcmSeal must produce and gcmOpen must accept. The tests then vary
// one thing at a time: how the additional data is split, a flipped bit, another key, a wrong
// output size, or the calls made just before.
Bytes hex(std::string_view text) {
  Bytes out;
  // The bound i + 1 drops an odd last digit instead of reading past the end.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <class Array>
Array fixed(std::string_view text) {
  const Bytes b = hex(text);
  // Zero-filled first, so short text leaves zeros at the end. The copy has no bound of its own:
  // the text must not decode to more bytes than the array holds.
  Array a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test case 16: AES-256, 96-bit IV, 20 bytes of
// additional data, 60 bytes of plaintext.
const PairingKey gcmKey =
    fixed<PairingKey>("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const Wire::GcmNonce gcmIv = fixed<Wire::GcmNonce>("cafebabefacedbaddecaf888");
const Bytes gcmAad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const Bytes gcmPlain =
    hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const Bytes gcmCipher =
    hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
const Bytes gcmTag = hex("76fc6ece0f4e1768cddf8853bb2d551b");

Bytes combined() {
  // 12 bytes of nonce, 60 of ciphertext and 16 of tag make 88, which must equal the plaintext's 60
  // plus sealOverhead for the comparisons to hold.
  Bytes out(gcmIv.size() + gcmCipher.size() + gcmTag.size());
  const auto afterIv = std::copy(gcmIv.begin(), gcmIv.end(), out.begin());
  std::copy(gcmTag.begin(), gcmTag.end(), std::copy(gcmCipher.begin(), gcmCipher.end(), afterIv));
  return out;
}

TEST(AesGcmKnownAnswer, SealWithFixedNonceReproducesPublishedCiphertextAndTag) {
  Bytes out(gcmPlain.size() + sealOverhead);
  const ByteView aad[] = {gcmAad};
  Wire::gcmSeal(out, gcmPlain, gcmKey, gcmIv, aad);
  EXPECT_EQ(out, combined());
}

TEST(AesGcmKnownAnswer, AdditionalDataInPartsEqualsItWhole) {
  Bytes out(gcmPlain.size() + sealOverhead);
  const ByteView whole(gcmAad);
  // The 20 bytes are cut as 19, 0 and 1, so the pieces fall on no block boundary and the empty one
  // must add nothing.
  const ByteView aad[] = {whole.first(19), ByteView{}, whole.subspan(19)};
  Wire::gcmSeal(out, gcmPlain, gcmKey, gcmIv, aad);
  EXPECT_EQ(out, combined());
}

TEST(AesGcmKnownAnswer, OpenAcceptsPublishedVectorAndRefusesAnyChange) {
  const ByteView aad[] = {gcmAad};
  Bytes plain(gcmPlain.size());
  ASSERT_TRUE(Wire::gcmOpen(plain, combined(), gcmKey, aad));
  EXPECT_EQ(plain, gcmPlain);

  Bytes tampered = combined();
  // The last byte belongs to the tag, so the ciphertext itself is intact and only authentication
  // can refuse it.
  tampered.back() ^= 0x01;
  EXPECT_FALSE(Wire::gcmOpen(plain, tampered, gcmKey, aad));
  // plain still held the real plaintext from the successful open above, so zeros here show that
  // the refused open cleared the buffer.
  EXPECT_EQ(plain, Bytes(gcmPlain.size(), 0)) << "a refused plaintext is left readable";
  // Differs from gcmAad in the last byte only, d3 for d2.
  const Bytes otherAad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad3");
  const ByteView other[] = {otherAad};
  EXPECT_FALSE(Wire::gcmOpen(plain, combined(), gcmKey, other));
}

// A request sealed by another implementation (Python's cryptography package, AESGCM) with the challenge
// 00 01 .. 1f followed by the request direction byte as additional data.
TEST(AesGcmKnownAnswer, OpensRequestSealedElsewhereAndReproducesIt) {
  PairingKey key{};
  Bytes challenge(challengeSize);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  for (std::size_t i = 0; i < 32; ++i) challenge[i] = static_cast<std::uint8_t>(i);
  // Starts with the nonce 00 to 0b; 55 bytes in all, the 27 characters of JSON plus 28 of
  // overhead.
  const Bytes sealed = hex(
      "000102030405060708090a0b41270d1b03e52bcee028a2a8d78aee97a1b24c6519298f69c31795a98a5d2cf214c5b4dcdd47"
      "0bb3cca37d");
  const auto request = Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request);
  EXPECT_EQ(request.action, "jog");
  EXPECT_EQ(request.value, -7);

  // Resealing compares bytes, so this must match the sealed JSON exactly, key order and spacing
  // included.
  const std::string text = R"({"action":"jog","value":-7})";
  const std::uint8_t direction = 0x00;
  const ByteView aad[] = {challenge, ByteView(&direction, 1)};
  Bytes out(text.size() + sealOverhead);
  Wire::gcmSeal(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key,
                fixed<Wire::GcmNonce>("000102030405060708090a0b"), aad);
  EXPECT_EQ(out, sealed);
}

// Each thread keeps its cipher keyed between calls: a change of key, a refused open or a failed seal in
// between must never leak into the next call's result.
TEST(AesGcmKnownAnswer, KeptContextsAnswerLikeFreshOnesWhateverCameBefore) {
  const ByteView aad[] = {gcmAad};
  PairingKey otherKey = gcmKey;
  otherKey[0] ^= 0x80;
  Bytes tampered = combined();
  // The first byte after the nonce is ciphertext, so this open fails its tag check under the right
  // key.
  tampered[gcmIv.size()] ^= 0x01;
  Bytes tooShort(gcmPlain.size() + sealOverhead - 1);
  const struct {
    const char* before;
    std::function<void()> run;
  } befores[] = {
      {"nothing", [] {}},
      {"a seal under another key",
       [&] {
         Bytes out(gcmPlain.size() + sealOverhead);
         Wire::gcmSeal(out, gcmPlain, otherKey, gcmIv, aad);
       }},
      {"an open refused for its tag",
       [&] {
         Bytes plain(gcmPlain.size());
         EXPECT_FALSE(Wire::gcmOpen(plain, tampered, gcmKey, aad));
       }},
      {"an open under another key",
       [&] {
         Bytes plain(gcmPlain.size());
         EXPECT_FALSE(Wire::gcmOpen(plain, combined(), otherKey, aad));
       }},
      {"a seal refused for its size",
       [&] { EXPECT_THROW(Wire::gcmSeal(tooShort, gcmPlain, gcmKey, gcmIv, aad), std::invalid_argument); }},
  };
  for (const auto& before : befores) {
    SCOPED_TRACE(before.before);
    // The second round starts from whatever the first left behind, including its final open under
    // the other key.
    for (int repeat = 0; repeat < 2; ++repeat) {
      before.run();
      Bytes out(gcmPlain.size() + sealOverhead);
      Wire::gcmSeal(out, gcmPlain, gcmKey, gcmIv, aad);
      EXPECT_EQ(out, combined());
      // Run again so that the open, like the seal above, directly follows the disturbing call.
      before.run();
      Bytes plain(gcmPlain.size());
      EXPECT_TRUE(Wire::gcmOpen(plain, combined(), gcmKey, aad));
      EXPECT_EQ(plain, gcmPlain);
      EXPECT_FALSE(Wire::gcmOpen(plain, combined(), otherKey, aad)) << "a kept key opened for another";
    }
  }
}

TEST(AesGcmSeal, WrongOutputSizeIsRefused) {
  // One byte short of plaintext plus overhead.
  Bytes out(gcmPlain.size() + sealOverhead - 1);
  const ByteView aad[] = {gcmAad};
  EXPECT_THROW(Wire::gcmSeal(out, gcmPlain, gcmKey, gcmIv, aad), std::invalid_argument);
}

}  // namespace
}  // namespace quillmote
