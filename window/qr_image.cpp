// QrMatrix drawn into a QImage; see qr_image.hpp.
#include "window/qr_image.hpp"

#include <QByteArray>

#include "pairing/qr_matrix.hpp"

namespace quillmote {

// Encodes the text's UTF-8 bytes and writes one pixel per module, row by row; a refused or empty
// symbol gives a null image.
QImage qrImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const auto matrix = encodeQr(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!matrix || matrix->size <= 0) {
    return {};
  }
  QImage image(matrix->size, matrix->size, QImage::Format_RGB32);
  for (int y = 0; y < matrix->size; ++y) {
    // Format_RGB32 stores each pixel as 32 bits, which is what lets a row be written as QRgb
    // values.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < matrix->size; ++x) {
      line[x] = matrix->at(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
  }
  return image;
}

}  // namespace quillmote
