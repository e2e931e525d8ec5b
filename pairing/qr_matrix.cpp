// libqrencode behind QrMatrix.
#include "pairing/qr_matrix.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace quillmote {

std::optional<QrMatrix> encodeQr(std::string_view text) {
  const std::string owned(text);  // the encoder wants a NUL-terminated string
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code || code->width <= 0) {
    return std::nullopt;
  }
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) {
    matrix.dark[i] = (code->data[i] & 1U) != 0;  // bit 0 is the module's colour
  }
  return matrix;
}

}  // namespace quillmote
