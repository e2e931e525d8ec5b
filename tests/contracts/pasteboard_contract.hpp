#pragma once
// What every Pasteboard must do (platform/pasteboard.hpp), run against the fake and the Qt clipboard. A
// harness gives:
//   Pasteboard& subject();
//   std::string pasted();  // what another application pastes now
// Use from the test's thread (the GUI thread).

#include <gtest/gtest.h>

#include <string>

#include "platform/pasteboard.hpp"

namespace quillmote::contract {

template <typename Harness>
class PasteboardContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(PasteboardContract);

TYPED_TEST_P(PasteboardContract, TheTextReplacesWhateverWasThereByteForByte) {
  const std::string texts[] = {"studio-mac.local",
                               "q+3/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/8=", "Ripple Overwrite → “Edit” …",
                               "fd00::1"};
  for (const auto& text : texts) {
    this->harness_.subject().setText(text);
    EXPECT_EQ(this->harness_.pasted(), text);
  }
}

REGISTER_TYPED_TEST_SUITE_P(PasteboardContract, TheTextReplacesWhateverWasThereByteForByte);

}  // namespace quillmote::contract
