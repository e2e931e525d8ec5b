#pragma once
// The accessibility bus's address on the X root window (AT_SPI_BUS), where a Qt 5 application, Resolve among
// them, looks for the bus once as it starts and joins only if it finds it there. at-spi-bus-launcher sets it
// only on an X display it had at its own start: not under Xwayland, nor on a server that reset after it.
// Call on the thread that owns the connection.

#include <memory>

namespace quillmote::atspi {
class SessionSwitch;
}

namespace quillmote::x11 {

class Connection;

// What a KeptConnection runs on each connection it opens. While the session's accessibility switch is on:
// when the root has no AT_SPI_BUS, or one whose bus no longer answers, sets it to the address the
// accessibility bus gives (org.a11y.Bus.GetAddress). Leaves an address that answers as it is, and does
// nothing while the switch is off (asking for the address would start the bus). Blocks for the D-Bus calls,
// each within a short limit. Its copies share one session bus connection, asked on the connection's thread.
class AccessibilityBusPublisher {
 public:
  AccessibilityBusPublisher();
  void operator()(Connection& connection) const;

 private:
  std::shared_ptr<atspi::SessionSwitch> switch_;
};

}  // namespace quillmote::x11
