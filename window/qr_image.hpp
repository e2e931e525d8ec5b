#pragma once
// The QR symbol of a text as an image at its native size: one pixel per module, black on white, no quiet
// zone (the window draws the white margin). Pure; safe on any thread.

#include <QImage>
#include <QString>

namespace quillmote {

// A null image when the encoder refuses the text.
[[nodiscard]] QImage qrImage(const QString& text);

}  // namespace quillmote
