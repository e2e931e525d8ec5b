/*
 * Compares hexString's result with the exact text for five inputs, from no bytes at all to a run
 * that uses all sixteen digits.
 */
#include "hid/hex_string.hpp"

#include <gtest/gtest.h>

namespace quillmote {
namespace {

TEST(HexString, WritesTwoLowercaseDigitsPerByteWithoutSeparator) {
  const struct {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0A, 0xFF, 0x00}, "0aff00"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
      {{0xF0, 0x0F, 0x10}, "f00f10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexString(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace quillmote
