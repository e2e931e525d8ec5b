// The id is hex so that no URL character of the pairing text is reinterpreted on its way through image://.
#include "window/qr_image_provider.hpp"

#include <QByteArray>
#include <QImage>

#include "window/qr_matrix.hpp"

namespace quillmote {

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString QrImageProvider::source(const QString& text) {
  return QStringLiteral("image://%1/%2")
      .arg(QLatin1String(providerId), QString::fromLatin1(text.toUtf8().toHex()));
}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& /*requestedSize*/) {
  const QByteArray hex = id.toLatin1();
  const QByteArray text = QByteArray::fromHex(hex);
  if (text.isEmpty() || text.toHex() != hex.toLower()) {
    return {};
  }
  const auto matrix = encodeQr(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!matrix || matrix->size <= 0) {
    return {};
  }
  // Native size always: the window scales it up without smoothing, so a requested size is ignored.
  QImage image(matrix->size, matrix->size, QImage::Format_RGB32);
  for (int y = 0; y < matrix->size; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < matrix->size; ++x) {
      line[x] = matrix->at(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
  }
  if (size != nullptr) {
    *size = image.size();
  }
  return image;
}

}  // namespace quillmote
