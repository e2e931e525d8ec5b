#pragma once
// Bytes as lowercase hexadecimal text, two digits per byte, no separator ("0aff00"); no bytes give "".
// Pure function; safe from any thread.

#include <string>

#include "wire/bytes.hpp"

namespace quillmote {

[[nodiscard]] std::string hexString(ByteView bytes);

}  // namespace quillmote
