#pragma once
// Serves image://pairingqr/<hex of the text>: the QR symbol of the text at its native size, one pixel per
// module, black on white, no quiet zone (the window draws the white margin). The QML engine owns it and may
// call it from its image threads; it keeps no state.

#include <QQuickImageProvider>

namespace quillmote {

class QrImageProvider final : public QQuickImageProvider {
 public:
  static constexpr const char* providerId = "pairingqr";

  QrImageProvider();

  // The image source for the QR code of text.
  [[nodiscard]] static QString source(const QString& text);

  // A null image when the id is not hex or the encoder refuses the text; the Image then reports an error.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace quillmote
