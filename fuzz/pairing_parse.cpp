// Reading a pairing URL from outside text; a code that is read must pass its own checks again, and its URL,
// when it has one, must read back to an equal code.

#include <cstdlib>
#include <string_view>

#include "wire/pairing_code.hpp"

using namespace quillmote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto code = PairingCode::parse(text);
  if (!code) return 0;
  if (PairingCode::make(code->host(), code->key()) != code) std::abort();
  const auto url = code->url();
  if (url && PairingCode::parse(*url) != code) std::abort();
  return 0;
}
