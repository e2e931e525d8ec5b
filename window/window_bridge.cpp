// Glue between the window and the platform services; see window_bridge.hpp.
#include "window/window_bridge.hpp"

#include "pairing/mac_host_name.hpp"
#include "platform/accessibility_trust.hpp"
#include "platform/host_name.hpp"
#include "platform/pasteboard.hpp"
#include "window/qr_image.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {

WindowBridge::WindowBridge(Services services) : services_(std::move(services)) {}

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

QImage WindowBridge::qrImage(bool running, const QString& key) const {
  const QString url = pairingUrl(running, key);
  return url.isEmpty() ? QImage() : quillmote::qrImage(url);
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
