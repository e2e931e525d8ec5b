// Glue between the window and the platform services; see window_bridge.hpp.
#include "window/window_bridge.hpp"

#include "platform/host_name.hpp"
#include "platform/pasteboard.hpp"
#include "window/qr_image.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {

// Turns the window's requests into calls on the services it was given, converting between QString
// and std::string on the way.
WindowBridge::WindowBridge(Services services) : services_(std::move(services)) {}

PairingHosts WindowBridge::pairingHosts() const {
  return quillmote::pairingHosts(services_.hostName, services_.network);
}

QString WindowBridge::pairingUrl(bool running, const QString& key, const QString& host) const {
  if (!running) {
    return {};
  }
  // Both steps can refuse, making the code and forming its URL, and either refusal ends as an
  // empty string.
  const auto code = PairingCode::make(host.toStdString(), key.toStdString());
  if (!code) {
    return {};
  }
  const auto url = code->url();
  return url ? QString::fromStdString(*url) : QString();
}

QImage WindowBridge::qrImage(bool running, const QString& key, const QString& host) const {
  const QString url = pairingUrl(running, key, host);
  // The qualified name reaches the free function; unqualified, it would find this member instead.
  return url.isEmpty() ? QImage() : quillmote::qrImage(url);
}

void WindowBridge::copyToPasteboard(const QString& text) {
  services_.pasteboard.setText(text.toStdString());
}

QString WindowBridge::checkVirtualHid() {
  // Without a check installed the result is empty, as calling an empty std::function would throw.
  return services_.hidCheck ? QString::fromStdString(services_.hidCheck()) : QString();
}

}  // namespace quillmote
