// Glue between the QML window and the platform services; see window_bridge.hpp.
#include "window/window_bridge.hpp"

#include <QFontDatabase>

#include "platform/accessibility_trust.hpp"
#include "platform/host_name.hpp"
#include "platform/pasteboard.hpp"
#include "window/mac_host_name.hpp"
#include "window/qr_image_provider.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {

WindowBridge::WindowBridge(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

QString WindowBridge::monospaceFamily() const {
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString WindowBridge::macHostName() const {
  return QString::fromStdString(quillmote::macHostName(services_.hostName));
}

QString WindowBridge::pairingUrl(bool running, const QString& key) const {
  if (!running) {
    return {};
  }
  const auto code = PairingCode::make(quillmote::macHostName(services_.hostName), key.toStdString());
  if (!code) {
    return {};
  }
  const auto url = code->url();
  return url ? QString::fromStdString(*url) : QString();
}

QString WindowBridge::qrSource(bool running, const QString& key) const {
  const QString url = pairingUrl(running, key);
  if (url.isEmpty()) {
    return {};
  }
  return QrImageProvider::source(url);
}

void WindowBridge::copyToPasteboard(const QString& text) {
  services_.pasteboard.setText(text.toStdString());
}

QString WindowBridge::checkVirtualHid() {
  return services_.hidCheck ? QString::fromStdString(services_.hidCheck()) : QString();
}

bool WindowBridge::accessibilityTrusted() {
  return services_.trust.isTrusted();
}

}  // namespace quillmote
