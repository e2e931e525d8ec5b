#pragma once
// What the window asks of the platform besides the controller: the hosts, the pairing URL and its QR
// image, the clipboard and the HID check. GUI thread only; caches nothing, so every
// call asks its service afresh. The services must outlive it.

#include <QImage>
#include <QString>
#include <functional>
#include <string>

#include "pairing/pairing_hosts.hpp"

namespace quillmote {

class HostName;
class NetworkInterfaces;
class Pasteboard;

class WindowBridge {
 public:
  struct Services {
    HostName& hostName;
    NetworkInterfaces& network;
    Pasteboard& pasteboard;
    std::function<std::string()> hidCheck;  // runs the Virtual HID check, returns its one-line text
  };

  explicit WindowBridge(Services services);

  // This machine's .local name and usable addresses, and which of them the code uses by default.
  [[nodiscard]] PairingHosts pairingHosts() const;
  // The pairing URL for this host and key while running; empty when not running or the pair is refused.
  [[nodiscard]] QString pairingUrl(bool running, const QString& key, const QString& host) const;
  // The QR code of pairingUrl(running, key, host) at its native size; a null image when there is none.
  [[nodiscard]] QImage qrImage(bool running, const QString& key, const QString& host) const;
  void copyToPasteboard(const QString& text);
  [[nodiscard]] QString checkVirtualHid();

 private:
  Services services_;
};

}  // namespace quillmote
