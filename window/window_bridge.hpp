#pragma once
// What the window's QML asks of C++ besides the controller: the host name, the pairing URL and its QR image
// source, the clipboard, the HID check and the accessibility trust. Lives on the GUI thread; caches nothing,
// so every call asks its service afresh. The services must outlive it.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace quillmote {

class AccessibilityTrust;
class HostName;
class Pasteboard;

class WindowBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)

 public:
  struct Services {
    HostName& hostName;
    Pasteboard& pasteboard;
    AccessibilityTrust& trust;
    std::function<std::string()> hidCheck;  // runs the Virtual HID check, returns its one-line text
  };

  explicit WindowBridge(Services services, QObject* parent = nullptr);

  [[nodiscard]] QString monospaceFamily() const;

  Q_INVOKABLE QString macHostName() const;
  // The pairing URL for this host and key while running; empty when not running or the pair is refused.
  Q_INVOKABLE QString pairingUrl(bool running, const QString& key) const;
  // An image:// source of the QR code of pairingUrl(running, key); empty when there is none.
  Q_INVOKABLE QString qrSource(bool running, const QString& key) const;
  Q_INVOKABLE void copyToPasteboard(const QString& text);
  Q_INVOKABLE QString checkVirtualHid();
  Q_INVOKABLE bool accessibilityTrusted();

 private:
  Services services_;
};

}  // namespace quillmote
