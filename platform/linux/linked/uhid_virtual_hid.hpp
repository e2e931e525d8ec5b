#pragma once
// VirtualHid on the kernel's uhid driver: each device is its own read-write channel to /dev/uhid and one
// thread that answers the kernel's requests until the device is released. Safe from any thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/virtual_hid.hpp"

namespace quillmote {

class UhidVirtualHid final : public VirtualHid {
 public:
  // Each device opens devicePath for reading and writing; this process may create devices when it can.
  explicit UhidVirtualHid(std::string devicePath = "/dev/uhid");

  // Each device takes the channel openChannel returns: a descriptor open for reading and writing (a device
  // node or a socket standing in for the kernel), then owned by the device; or -1 with errno set when none.
  explicit UhidVirtualHid(std::function<int()> openChannel);

  // Opens a channel and closes it again.
  [[nodiscard]] bool mayCreateDevices() override;

  // Null when no channel opens, the descriptor is larger than the kernel takes, or the kernel refuses the
  // creation request.
  [[nodiscard]] std::unique_ptr<VirtualHidDevice> createDevice(
      const VirtualHidProperties& properties) override;

 private:
  std::function<int()> openChannel_;
};

}  // namespace quillmote
