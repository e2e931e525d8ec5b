#pragma once
// The two virtual HID diagnostics: may this build create virtual HID devices (run), and the emulated Tangent
// Ripple that sends a burst of movement reports and prints what the host asks of it (rippleTest).
// Stateless; each call makes and releases its own device.

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/virtual_hid.hpp"

namespace quillmote::HIDCheck {

inline constexpr std::string_view missingText =
    "Virtual HID is not available on this computer (no /dev/uhid).";
inline constexpr std::string_view createdText =
    "Linux created the test device. Resolve recognition has not been tested.";
inline constexpr std::string_view declinedText =
    "Linux declined to create the test device. Check that this user may open /dev/uhid.";

// One of the three texts above (no line feed). Creates a throwaway test device when this process may, and
// releases it at once without activating it. Synchronous; never fails.
[[nodiscard]] std::string run(VirtualHid& hid);

// The Ripple test's pauses. Tests shorten them; the run uses these defaults.
struct RippleTiming {
  std::chrono::nanoseconds settle = std::chrono::seconds(5);  // after activation, for Resolve to notice
  std::chrono::nanoseconds betweenReports = std::chrono::milliseconds(80);  // after each movement report
  std::chrono::nanoseconds linger = std::chrono::seconds(5);                // after the burst, before release
};

// Presents the emulated Ripple, sends twelve Lift movement reports and lingers, printing its lines to out.
// Blocks the calling thread for the whole run (about 11 s with a cooperating system), so call it from a
// background thread. Never fails; the device is gone when it returns. Waits keep counting while the machine
// sleeps. A stop request (from any thread) ends the run in the wait it comes in, or the next one: no more
// reports and none of the run's lines, and the device is released before it returns.
void rippleTest(VirtualHid& hid, std::FILE* out = stdout, const RippleTiming& timing = {},
                const std::stop_token& stop = {});

}  // namespace quillmote::HIDCheck
