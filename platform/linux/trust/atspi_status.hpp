#pragma once
// The session's accessibility switch (org.a11y.Status on the org.a11y.Bus service of the session bus), read
// and set over D-Bus with a short time limit, on one session bus connection kept for the process (made again
// after the bus went away; never one that ends the process when the bus closes). Safe on any thread.

#include <optional>
#include <string>

namespace quillmote::atspi {

// The IsEnabled property; nothing when the session bus or the accessibility bus service cannot be asked.
[[nodiscard]] std::optional<bool> readIsEnabled();

// Sets IsEnabled; false when the session refuses or cannot be asked.
[[nodiscard]] bool writeIsEnabled(bool enabled);

// The address of the accessibility bus; nothing when there is none to reach.
[[nodiscard]] std::optional<std::string> busAddress();

}  // namespace quillmote::atspi
