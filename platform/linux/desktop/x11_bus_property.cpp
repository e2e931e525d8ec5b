// AT_SPI_BUS on the root window; see x11_bus_property.hpp.
#include "platform/linux/desktop/x11_bus_property.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/dbus/accessibility_switch.hpp"
#include "platform/linux/dbus/dbus_bus.hpp"
#include "platform/linux/desktop/x11_connection.hpp"

namespace quillmote::x11 {
namespace {

constexpr const char* propertyName = "AT_SPI_BUS";
// A live bus answers Hello in well under a millisecond; a frozen one must not hold the desktop thread long.
constexpr std::chrono::milliseconds answerLimit{500};

std::optional<std::string> rootAddress(Connection& connection) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> address;
  const int status =
      XGetWindowProperty(connection.display(), connection.root(), connection.atom(propertyName), 0, 4096,
                         False, XA_STRING, &type, &format, &count, &after, &data);
  if (status == Success && data != nullptr && type == XA_STRING && format == 8 && count > 0) {
    address = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return address;
}

}  // namespace

AccessibilityBusPublisher::AccessibilityBusPublisher() : switch_(std::make_shared<atspi::SessionSwitch>()) {}

void AccessibilityBusPublisher::operator()(Connection& connection) const {
  if (connection.lost() || switch_->readIsEnabled() != true) return;
  if (const auto published = rootAddress(connection);
      published && dbus::busAnswers(*published, answerLimit)) {
    return;
  }
  const std::optional<std::string> address = switch_->busAddress();
  if (!address) return;
  // The launcher's own form: a STRING of the address's bytes, without a terminating zero.
  XChangeProperty(connection.display(), connection.root(), connection.atom(propertyName), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(address->data()),
                  static_cast<int>(address->size()));
  (void)connection.syncWithoutErrors();  // sent now; a failure leaves the root as it was, nothing to undo
}

}  // namespace quillmote::x11
