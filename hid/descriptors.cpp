// The two report descriptors, item by item (HID 1.11 short items).
#include "hid/descriptors.hpp"

namespace quillmote {

const std::array<std::uint8_t, 20> hidCheckDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page 0xFF00 (vendor-defined)
    0x09, 0x01,        // Usage 0x01
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage 0x02
    0x15, 0x81,        //   Logical Minimum -127
    0x25, 0x7F,        //   Logical Maximum 127
    0x75, 0x08,        //   Report Size 8 bits
    0x95, 0x03,        //   Report Count 3
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0xC0,              // End Collection
};

const std::array<std::uint8_t, 27> rippleDescriptor = {
    0x05, 0x01,  // Usage Page 0x01 (Generic Desktop)
    0x09, 0x08,  // Usage 0x08 (Multi-axis Controller)
    0xA1, 0x01,  // Collection (Application)
    0x05, 0xF0,  //   Usage Page 0xF0
    0x09, 0x01,  //   Usage 0x01
    0x75, 0x08,  //   Report Size 8 bits
    0x95, 0x0B,  //   Report Count 11
    0x81, 0x02,  //   Input (Data, Variable, Absolute)
    0x05, 0xF0,  //   Usage Page 0xF0
    0x09, 0x02,  //   Usage 0x02
    0x75, 0x08,  //   Report Size 8 bits
    0x95, 0x40,  //   Report Count 64
    0x91, 0x02,  //   Output (Data, Variable, Absolute)
    0xC0,        // End Collection
};

VirtualHidProperties hidCheckProperties() {
  VirtualHidProperties properties;
  properties.descriptor.assign(hidCheckDescriptor.begin(), hidCheckDescriptor.end());
  properties.vendorId = 0xFFFF;
  properties.productId = 0xFFFE;
  properties.transport = HidTransport::none;
  properties.product = "Quillmote HID Check";
  return properties;
}

VirtualHidProperties rippleProperties() {
  VirtualHidProperties properties;
  properties.descriptor.assign(rippleDescriptor.begin(), rippleDescriptor.end());
  properties.vendorId = 0x04D8;
  properties.productId = 0xFA0F;
  properties.transport = HidTransport::usb;
  properties.product = "Ripple";
  properties.manufacturer = "Tangent Wave Ltd";
  return properties;
}

}  // namespace quillmote
