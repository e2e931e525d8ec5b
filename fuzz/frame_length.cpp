// The frame prefix reader and writer: every length prefix either gives 1..16384 or fails with invalid, and a
// framed payload reads back through its own prefix.

#include <algorithm>
#include <cstdlib>

#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

using namespace quillmote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2) {
    const std::size_t announced = std::size_t{data[0]} * 256 + data[1];
    try {
      if (Wire::frameLength(data[0], data[1]) != announced || announced == 0 || announced > maxFramePayload) {
        std::abort();
      }
    } catch (const WireError& e) {
      if (e.which() != WireError::invalid || (announced >= 1 && announced <= maxFramePayload)) std::abort();
    }
  }
  const ByteView payload(data, size);
  try {
    const Bytes framed = Wire::frame(payload);
    if (size == 0 || size > maxFramePayload || framed.size() != size + 2) std::abort();
    if (Wire::frameLength(framed[0], framed[1]) != size) std::abort();
    if (!std::equal(framed.begin() + 2, framed.end(), payload.begin(), payload.end())) std::abort();
  } catch (const WireError& e) {
    if (e.which() != WireError::invalid || (size >= 1 && size <= maxFramePayload)) std::abort();
  }
  return 0;
}
