// The HID check and the virtual Ripple test.
#include "hid/hid_check.hpp"

#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>

#include "hid/descriptors.hpp"
#include "hid/print_line.hpp"
#include "hid/ripple_delegate.hpp"

namespace quillmote::HIDCheck {
namespace {

constexpr int liftReportCount = 12;

// The 11-byte input report the Ripple sends when the Lift ball moves: all zero but byte 8.
Bytes liftReport() {
  Bytes report(11, 0x00);
  report[8] = 0x01;
  return report;
}

// Sleeps on the boot-time clock, which keeps counting while the machine is suspended, so a wait never
// stretches by the time the machine slept. Signals do not cut it short: the deadline is absolute.
void waitFor(std::chrono::nanoseconds duration) {
  timespec deadline{};
  if (clock_gettime(CLOCK_BOOTTIME, &deadline) != 0) {
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  deadline.tv_sec += static_cast<time_t>(seconds.count());
  deadline.tv_nsec += static_cast<long>((duration - seconds).count());
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }
  while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

std::string run(VirtualHid& hid) {
  if (!hid.mayCreateDevices()) {
    return std::string(missingText);
  }
  // Released before the text is returned: the check leaves no device behind.
  const bool created = hid.createDevice(hidCheckProperties()) != nullptr;
  return std::string(created ? createdText : declinedText);
}

void rippleTest(VirtualHid& hid, std::FILE* out, const RippleTiming& timing) {
  std::unique_ptr<VirtualHidDevice> device = hid.createDevice(rippleProperties());
  if (!device) {
    // Not flushed on purpose: the process exits right after the test returns, and exit flushes.
    printLine(out, "Device creation failed", LineFlush::no);
    return;
  }
  device->activate(std::make_unique<RippleDelegate>(out));
  printLine(out, "Virtual Ripple active; waiting for Resolve", LineFlush::yes);
  waitFor(timing.settle);

  bool allSent = true;
  for (int i = 0; i < liftReportCount; ++i) {
    const Bytes report = liftReport();
    const HidDispatchOutcome outcome = device->dispatchInputReport(report);
    if (!outcome.sent) {
      printLine(out, "Dispatch failed: " + outcome.error, LineFlush::yes);
      allSent = false;
      break;
    }
    waitFor(timing.betweenReports);
  }
  if (allSent) {
    printLine(out, "Sent Lift movement reports", LineFlush::yes);
  }
  waitFor(timing.linger);
  device.reset();
}

}  // namespace quillmote::HIDCheck
