/*
 * Runs HIDCheck::run against a fake device layer whose two switches, permission and refusal,
 * decide which of three texts comes back. The fake's records then show what device was asked for
 * and how it ended. Descriptors are compared as hex text, so a mismatch can be read directly. The
 * last test needs no fake and pins the bytes of both descriptors.
 */
#include "hid/hid_check.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_virtual_hid.hpp"
#include "hid/descriptors.hpp"
#include "hid/hex_string.hpp"

namespace quillmote {
namespace {

constexpr const char* missing = "Virtual HID is not available on this computer (no /dev/uhid).";
constexpr const char* created = "Linux created the test device. Resolve recognition has not been tested.";
constexpr const char* declined =
    "Linux declined to create the test device. Check that this user may open /dev/uhid.";

TEST(HidCheckRun, WithoutPermissionGivesMissingTextAndCreatesNothing) {
  FakeVirtualHid hid;
  hid.setMayCreate(false);
  EXPECT_EQ(HIDCheck::run(hid), missing);
  // No create call may happen here: the missing text has to come from the permission answer alone,
  // not from a failed creation.
  EXPECT_EQ(hid.createCalls(), 0);
}

TEST(HidCheckRun, GivesTheSameTextOnEveryRunUnderTheSameConditions) {
  // In the second row both obstacles are set and the missing text is still expected, so the
  // permission answer outranks the refusal.
  const struct {
    bool may;
    bool refuse;
    const char* text;
  } cases[] = {
      {.may = false, .refuse = false, .text = missing},
      {.may = false, .refuse = true, .text = missing},
      {.may = true, .refuse = true, .text = declined},
      {.may = true, .refuse = false, .text = created},
  };
  for (const auto& c : cases) {
    FakeVirtualHid hid;
    hid.setMayCreate(c.may);
    hid.setRefuseDevices(c.refuse);
    // One fake serves all three runs, so a device left from an earlier run must not change a later
    // text.
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(HIDCheck::run(hid), c.text) << "may=" << c.may << " refuse=" << c.refuse << " run " << run;
    }
  }
}

TEST(HidCheckRun, CreatesTheTestDeviceAndReleasesItWithoutActivating) {
  FakeVirtualHid hid;
  ASSERT_EQ(HIDCheck::run(hid), created);

  const auto records = hid.records();
  // Stops the test if there is no record, because records[0] would then be out of range.
  ASSERT_EQ(records.size(), 1u);
  const FakeHidDeviceRecord& device = records[0];
  EXPECT_EQ(hexString(device.properties.descriptor), "0600ff0901a10109021581257f750895038102c0");
  EXPECT_EQ(device.properties.vendorId, 0xFFFF);
  EXPECT_EQ(device.properties.productId, 0xFFFE);
  EXPECT_EQ(device.properties.transport, HidTransport::none);
  EXPECT_EQ(device.properties.product, "Quillmote HID Check");
  EXPECT_FALSE(device.properties.manufacturer.has_value());
  EXPECT_TRUE(device.released);
  EXPECT_FALSE(device.activated);
  EXPECT_TRUE(device.reports.empty());
}

TEST(HidCheckDescriptors, HoldTheDeclaredBytes) {
  EXPECT_EQ(hexString(hidCheckDescriptor), "0600ff0901a10109021581257f750895038102c0");
  EXPECT_EQ(hexString(rippleDescriptor), "05010908a10105f009017508950b810205f00902750895409102c0");
}

}  // namespace
}  // namespace quillmote
