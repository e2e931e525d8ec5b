// The HID check and the virtual Ripple test.
#include "hid/hid_check.hpp"

#include <memory>

#include "hid/descriptors.hpp"
#include "hid/print_line.hpp"
#include "hid/ripple_delegate.hpp"
#include "hid/stoppable_wait.hpp"

namespace quillmote::HIDCheck {
namespace {

constexpr int liftReportCount = 12;

// The 11-byte input report the Ripple sends when the Lift ball moves: all zero but byte 8.
Bytes liftReport() {
  Bytes report(11, 0x00);
  report[8] = 0x01;
  return report;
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

void rippleTest(VirtualHid& hid, std::FILE* out, const RippleTiming& timing, const std::stop_token& stop) {
  if (stop.stop_requested()) {
    return;
  }
  std::unique_ptr<VirtualHidDevice> device = hid.createDevice(rippleProperties());
  if (!device) {
    // Not flushed on purpose: the process exits right after the test returns, and exit flushes.
    printLine(out, "Device creation failed", LineFlush::no);
    return;
  }
  device->activate(std::make_unique<RippleDelegate>(out));
  printLine(out, "Virtual Ripple active; waiting for Resolve", LineFlush::yes);
  // A stop ends the run at the wait it comes in; returning releases the device.
  if (!waitUnlessStopped(timing.settle, stop)) {
    return;
  }

  bool allSent = true;
  for (int i = 0; i < liftReportCount; ++i) {
    const Bytes report = liftReport();
    const HidDispatchOutcome outcome = device->dispatchInputReport(report);
    if (!outcome.sent) {
      printLine(out, "Dispatch failed: " + outcome.error, LineFlush::yes);
      allSent = false;
      break;
    }
    if (!waitUnlessStopped(timing.betweenReports, stop)) {
      return;
    }
  }
  if (allSent) {
    printLine(out, "Sent Lift movement reports", LineFlush::yes);
  }
  (void)waitUnlessStopped(timing.linger, stop);
  device.reset();
}

}  // namespace quillmote::HIDCheck
