#pragma once
// What the window asks of the platform besides the controller: the host name, the pairing URL and its QR
// image, the clipboard, the HID check and the accessibility trust. GUI thread only; caches nothing, so every
// call asks its service afresh. The services must outlive it.

#include <QImage>
#include <QString>
#include <functional>
#include <string>

namespace quillmote {

class AccessibilityTrust;
class HostName;
class Pasteboard;

class WindowBridge {
 public:
  struct Services {
    HostName& hostName;
    Pasteboard& pasteboard;
    AccessibilityTrust& trust;
    std::function<std::string()> hidCheck;  // runs the Virtual HID check, returns its one-line text
  };

  explicit WindowBridge(Services services);

  [[nodiscard]] QString macHostName() const;
  // The pairing URL for this host and key while running; empty when not running or the pair is refused.
  [[nodiscard]] QString pairingUrl(bool running, const QString& key) const;
  // The QR code of pairingUrl(running, key) at its native size; a null image when there is none.
  [[nodiscard]] QImage qrImage(bool running, const QString& key) const;
  void copyToPasteboard(const QString& text);
  [[nodiscard]] QString checkVirtualHid();
  [[nodiscard]] bool accessibilityTrusted();

 private:
  Services services_;
};

}  // namespace quillmote
