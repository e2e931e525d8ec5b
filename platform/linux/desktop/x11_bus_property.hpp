#pragma once
// The accessibility bus's address on the X root window (AT_SPI_BUS), where a Qt 5 application, Resolve among
// them, looks for the bus once as it starts and joins only if it finds it there. at-spi-bus-launcher sets it
// only on an X display it had at its own start: not under Xwayland, nor on a server that reset after it.
// Call on the thread that owns the connection.

namespace quillmote::x11 {

class Connection;

// While the session's accessibility switch is on: when the root has no AT_SPI_BUS, or one whose bus no
// longer answers, sets it to the address the accessibility bus gives (org.a11y.Bus.GetAddress). Leaves an
// address that answers as it is, and does nothing while the switch is off (asking for the address would
// start the bus). Blocks for the D-Bus calls, each within a short limit.
void publishAccessibilityBus(Connection& connection);

}  // namespace quillmote::x11
