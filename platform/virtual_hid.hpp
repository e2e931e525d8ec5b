#pragma once
// Virtual HID devices that the host sees as plugged-in hardware: the HID diagnostics' only door to the
// system. A VirtualHid may be used from any thread. Each device belongs to its unique_ptr; destroying it
// removes the device from the system. Delegate requests arrive on a thread of the device, never the caller's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "wire/bytes.hpp"

namespace quillmote {

enum class HidTransport {
  none,  // a purely virtual device
  usb,   // presented to the host as a USB device
};

enum class HidReportType { input, output, feature };

// What the host is told about a device when it is created.
struct VirtualHidProperties {
  Bytes descriptor;  // the HID report descriptor
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  HidTransport transport = HidTransport::none;
  std::string product;
  std::optional<std::string> manufacturer;
};

// Answers the host's requests to a device. Called on the device's event thread, one request at a time; must
// not call back into the device it serves. Never throws.
class VirtualHidDelegate {
 public:
  virtual ~VirtualHidDelegate() = default;

  // The host sent a report to the device (a set-report request or a plain output report). id is the report
  // number when the host named one.
  virtual void setReportRequest(HidReportType type, std::optional<std::uint8_t> id, ByteView data) = 0;

  // The host asks to read a report; the answer should hold at most maxSize bytes (larger ones are cut).
  [[nodiscard]] virtual Bytes getReportRequest(HidReportType type, std::optional<std::uint8_t> id,
                                               std::size_t maxSize) = 0;
};

struct HidDispatchOutcome {
  bool sent = false;  // the report was handed to the system
  std::string error;  // when not sent: the system's description of the failure
};

class VirtualHidDevice {
 public:
  // Removes the device from the system; no delegate call is running or will start once this returns.
  virtual ~VirtualHidDevice() = default;

  // Starts handing the host's requests to delegate, which the device keeps until it is destroyed. Until then
  // the host's requests are refused. Only the first call has an effect.
  virtual void activate(std::unique_ptr<VirtualHidDelegate> delegate) = 0;

  // Sends one input report and returns once the system has taken it or refused it. Call from one thread at a
  // time.
  [[nodiscard]] virtual HidDispatchOutcome dispatchInputReport(ByteView report) = 0;
};

class VirtualHid {
 public:
  virtual ~VirtualHid() = default;

  // Whether this process is allowed to create virtual devices at all. Creates nothing.
  [[nodiscard]] virtual bool mayCreateDevices() = 0;

  // A new device presented to the host with these properties, or null when the system refuses it. May block
  // for as long as the system takes to answer.
  [[nodiscard]] virtual std::unique_ptr<VirtualHidDevice> createDevice(
      const VirtualHidProperties& properties) = 0;
};

}  // namespace quillmote
