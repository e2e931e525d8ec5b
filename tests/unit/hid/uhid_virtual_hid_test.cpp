#include "platform/linux/linked/uhid_virtual_hid.hpp"

#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_uhid_kernel.hpp"
#include "hid/descriptors.hpp"
#include "uhid_test_support.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using Kernel = FakeUhidKernel;

// The values of BUS_USB and BUS_VIRTUAL in linux/input.h. HidTransport::usb has to reach the
// kernel as the first and HidTransport::none as the second.
constexpr std::uint16_t busUsb = 0x03;
constexpr std::uint16_t busVirtual = 0x06;

// Takes one event off the channel and keeps only its type, so its other fields can't be checked
// afterwards. When no event comes the result is 0, and the caller's comparison with create2 fails
// instead of reading an empty optional.
std::uint32_t nextType(Kernel& kernel) {
  const auto event = kernel.next();
  return event ? event->type : 0;
}

// Releasing a device sends UHID_DESTROY last; then its channel closes, which happens only after its reader
// thread has been joined.
void expectDestroyedAndClosed(Kernel& kernel) {
  std::optional<Kernel::Event> event = kernel.next();
  // Replies or reports a test left unread may be queued ahead of the destroy event, so they are
  // skipped. Running out of events ends the loop too, and the assertion below reports that.
  while (event && event->type != Kernel::destroy) {
    event = kernel.next();
  }
  ASSERT_TRUE(event.has_value()) << "no UHID_DESTROY";
  EXPECT_FALSE(kernel.next(2s).has_value()) << "an event after UHID_DESTROY";
}

TEST(UhidVirtualHid, MissingDeviceNodeGivesNoPermissionAndNoDevice) {
  // The directory is missing as well as the node, so opening fails whatever rights the test runs
  // with, even as root.
  UhidVirtualHid hid("/nonexistent-dir-for-quillmote-tests/uhid");
  EXPECT_FALSE(hid.mayCreateDevices());
  EXPECT_EQ(hid.createDevice(rippleProperties()), nullptr);
}

TEST(UhidVirtualHid, CreateRequestCarriesDescriptorIdsBusAndName) {
  // Manufacturer and product are joined by one space; without a manufacturer the product stands
  // alone. The last row would join to 100 + 1 + 100 = 201 bytes, and cutting at 127 leaves 100 + 1
  // + 26, hence 26 of the p's.
  const struct {
    HidTransport transport;
    std::optional<std::string> manufacturer;
    std::string product;
    std::uint16_t bus;
    std::string name;
  } cases[] = {
      {HidTransport::usb, "Tangent Wave Ltd", "Ripple", busUsb, "Tangent Wave Ltd Ripple"},
      {HidTransport::none, std::nullopt, "Quillmote HID Check", busVirtual, "Quillmote HID Check"},
      {HidTransport::none, std::string(), "Bare", busVirtual, "Bare"},
      // The kernel keeps 127 bytes of a name and its terminator.
      {HidTransport::usb, std::string(100, 'm'), std::string(100, 'p'), busUsb,
       std::string(100, 'm') + " " + std::string(26, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New kernels for each row, so that at(0) is the channel of this row's device.
    FakeKernels kernels;
    UhidVirtualHid hid = kernels.hid();
    VirtualHidProperties properties = rippleProperties();
    properties.transport = c.transport;
    properties.manufacturer = c.manufacturer;
    properties.product = c.product;
    properties.vendorId = 0x1234;
    properties.productId = 0xABCD;

    auto device = hid.createDevice(properties);
    ASSERT_NE(device, nullptr);
    const auto event = kernels.at(0).next();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, Kernel::create2);
    EXPECT_EQ(event->size, Kernel::eventSize());
    EXPECT_EQ(event->descriptor, properties.descriptor);
    EXPECT_EQ(event->vendor, 0x1234u);
    EXPECT_EQ(event->product, 0xABCDu);
    EXPECT_EQ(event->bus, c.bus);
    EXPECT_EQ(event->name, c.name);
    device.reset();
    expectDestroyedAndClosed(kernels.at(0));
  }
}

TEST(UhidVirtualHid, RefusesDescriptorsTheKernelCannotTake) {
  // One step outside each end of the accepted range: no descriptor at all, and one byte more than
  // the create request's array holds.
  for (std::size_t size : {std::size_t{0}, std::size_t{HID_MAX_DESCRIPTOR_SIZE + 1}}) {
    FakeKernels kernels;
    UhidVirtualHid hid = kernels.hid();
    VirtualHidProperties properties = rippleProperties();
    properties.descriptor.assign(size, 0xC0);
    EXPECT_EQ(hid.createDevice(properties), nullptr) << size;
    // The channel is opened before the descriptor is turned down, so the check is that nothing was
    // written to it, not that nothing was opened.
    ASSERT_EQ(kernels.count(), 1u);
    EXPECT_FALSE(kernels.at(0).next(2s).has_value()) << "something was written for size " << size;
  }
}

TEST(UhidVirtualHid, KernelRefusingTheCreateRequestGivesNoDevice) {
  FakeKernels kernels;
  // Closes the far end as soon as the channel exists but still returns its descriptor. Opening
  // therefore succeeds, and it is handing over the create request that fails.
  UhidVirtualHid hid([&kernels] {
    const int end = kernels.open();
    kernels.at(kernels.count() - 1).closeKernelEnd();
    return end;
  });
  EXPECT_EQ(hid.createDevice(rippleProperties()), nullptr);
}

TEST(UhidVirtualHid, SendsEachInputReportAsOneWholeInput2Event) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  auto device = hid.createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(nextType(kernels.at(0)), Kernel::create2);

  // An ordinary report, an empty one, and the longest that the event's data array can hold.
  const std::vector<Bytes> reports = {{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {}, Bytes(UHID_DATA_MAX, 0x5A)};
  for (const Bytes& report : reports) {
    const HidDispatchOutcome outcome = device->dispatchInputReport(report);
    EXPECT_TRUE(outcome.sent) << outcome.error;
    const auto event = kernels.at(0).next();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, Kernel::input2);
    // The record is equally long for all three reports. A report's own length travels inside it,
    // which is how the empty report comes back empty and not as padding.
    EXPECT_EQ(event->size, Kernel::eventSize());
    EXPECT_EQ(event->data, report);
  }

  // One byte past the array. It has to be refused with an error text, not cut to fit.
  const HidDispatchOutcome tooLong = device->dispatchInputReport(Bytes(UHID_DATA_MAX + 1, 0x00));
  EXPECT_FALSE(tooLong.sent);
  EXPECT_FALSE(tooLong.error.empty());
  device.reset();
  expectDestroyedAndClosed(kernels.at(0));
}

TEST(UhidVirtualHid, DispatchAfterTheKernelEndClosedFailsWithTheSystemsError) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  auto device = hid.createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(nextType(kernels.at(0)), Kernel::create2);
  kernels.at(0).closeKernelEnd();

  const HidDispatchOutcome outcome = device->dispatchInputReport(Bytes(11, 0x00));
  EXPECT_FALSE(outcome.sent);
  // EPIPE is what a write gives once the reading end is gone; the caller must see the system's own
  // text for it.
  EXPECT_EQ(outcome.error, std::strerror(EPIPE));
  device.reset();  // must not hang with the kernel gone
}

TEST(UhidVirtualHid, RefusesHostRequestsUntilActivatedThenHandsThemToTheDelegate) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  auto device = hid.createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  Kernel& kernel = kernels.at(0);
  ASSERT_EQ(nextType(kernel), Kernel::create2);

  // Without a delegate a request is still answered, with a nonzero err, so that the host is not
  // left waiting for a reply.
  ASSERT_TRUE(kernel.sendGetReport(1, 0, Kernel::inputReport));
  ASSERT_TRUE(kernel.sendSetReport(2, 0, Kernel::outputReport, Bytes{0x01}));
  // Both refusals are read before activate() is called. Otherwise a request still in the channel
  // could reach the delegate, and the log would hold more than expected.
  auto reply = kernel.next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, Kernel::getReportReply);
  EXPECT_EQ(reply->id, 1u);
  EXPECT_NE(reply->err, 0);
  reply = kernel.next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, Kernel::setReportReply);
  EXPECT_EQ(reply->id, 2u);
  EXPECT_NE(reply->err, 0);

  auto log = std::make_shared<RecordingDelegate::Log>();
  log->answer = {0xDE, 0xAD};
  device->activate(std::make_unique<RecordingDelegate>(log));
  // A second delegate is ignored: requests keep going to the first.
  auto ignored = std::make_shared<RecordingDelegate::Log>();
  device->activate(std::make_unique<RecordingDelegate>(ignored));

  // Eleven events go out from here to the last get request. Start, open, close and stop are not
  // passed to the delegate, which leaves seven recorded requests; the two plain outputs have no id
  // to answer, which leaves five replies.
  ASSERT_TRUE(kernel.sendPlain(Kernel::start));
  ASSERT_TRUE(kernel.sendPlain(Kernel::open));
  ASSERT_TRUE(kernel.sendGetReport(30, 0, Kernel::inputReport));
  ASSERT_TRUE(kernel.sendGetReport(31, 4, Kernel::featureReport));
  ASSERT_TRUE(kernel.sendSetReport(32, 0, Kernel::outputReport, Bytes{0x0A, 0xFF, 0x00}));
  ASSERT_TRUE(kernel.sendSetReport(33, 9, Kernel::featureReport, Bytes{}));
  ASSERT_TRUE(kernel.sendOutput(Bytes{0x0A, 0xFF, 0x00}));
  ASSERT_TRUE(kernel.sendOutput(Bytes{}));
  ASSERT_TRUE(kernel.sendPlain(Kernel::close));
  ASSERT_TRUE(kernel.sendPlain(Kernel::stop));
  // Requests are answered in order, so this last reply means everything before it was handled.
  ASSERT_TRUE(kernel.sendGetReport(34, 0, Kernel::outputReport));

  const struct {
    std::uint32_t type;
    std::uint32_t id;
    Bytes data;
  } replies[] = {
      {Kernel::getReportReply, 30, {0xDE, 0xAD}}, {Kernel::getReportReply, 31, {0xDE, 0xAD}},
      {Kernel::setReportReply, 32, {}},           {Kernel::setReportReply, 33, {}},
      {Kernel::getReportReply, 34, {0xDE, 0xAD}},
  };
  for (const auto& expected : replies) {
    reply = kernel.next();
    ASSERT_TRUE(reply.has_value()) << expected.id;
    EXPECT_EQ(reply->type, expected.type);
    EXPECT_EQ(reply->id, expected.id);
    EXPECT_EQ(reply->err, 0);
    EXPECT_EQ(reply->data, expected.data);
    EXPECT_EQ(reply->size, Kernel::eventSize());
  }

  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->requests.size(), 7u);
  // Report number 0 arrives as no id, while 4 and 9 pass through unchanged. A plain output event
  // arrives as a set request of type output, so the third and fifth rows are equal although only
  // the third had a reply.
  const RecordedRequest expected[] = {
      {true, HidReportType::input, std::nullopt, {}, 11},
      {true, HidReportType::feature, 4, {}, 11},
      {false, HidReportType::output, std::nullopt, {0x0A, 0xFF, 0x00}, 0},
      {false, HidReportType::feature, 9, {}, 0},
      {false, HidReportType::output, std::nullopt, {0x0A, 0xFF, 0x00}, 0},
      {false, HidReportType::output, std::nullopt, {}, 0},
      {true, HidReportType::output, std::nullopt, {}, 11},
  };
  for (std::size_t i = 0; i < log->requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log->requests[i].get, expected[i].get);
    EXPECT_EQ(log->requests[i].type, expected[i].type);
    EXPECT_EQ(log->requests[i].id, expected[i].id);
    EXPECT_EQ(log->requests[i].data, expected[i].data);
    EXPECT_EQ(log->requests[i].maxSize, expected[i].maxSize);
  }
  std::lock_guard ignoredLock(ignored->mutex);
  EXPECT_TRUE(ignored->requests.empty());
}

TEST(UhidVirtualHid, MalformedKernelEventsReachNoDelegateAndLeaveTheReaderRunning) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  auto device = hid.createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  Kernel& kernel = kernels.at(0);
  ASSERT_EQ(nextType(kernel), Kernel::create2);
  auto log = std::make_shared<RecordingDelegate::Log>();
  device->activate(std::make_unique<RecordingDelegate>(log));

  const auto record = [](std::uint32_t type) {
    uhid_event event{};
    event.type = type;
    return event;
  };
  // Copies only the first size bytes of the record, so that an event can be sent cut short at a
  // chosen field.
  const auto bytes = [](const uhid_event& event, std::size_t size) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&event);
    return Bytes(begin, begin + size);
  };
  uhid_event oversizedSet = record(UHID_SET_REPORT);
  oversizedSet.u.set_report.id = 50;
  oversizedSet.u.set_report.size = UHID_DATA_MAX + 1;
  // Claims 10 bytes of data while the record ends after 4, so trusting the size field would read
  // past what was received.
  uhid_event truncatedSet = record(UHID_SET_REPORT);
  truncatedSet.u.set_report.id = 51;
  truncatedSet.u.set_report.size = 10;
  const std::size_t truncatedSetSize = offsetof(uhid_event, u) + offsetof(uhid_set_report_req, data) + 4;
  // The report types in linux/uhid.h are 0, 1 and 2, so 7 names none of them.
  uhid_event badTypeGet = record(UHID_GET_REPORT);
  badTypeGet.u.get_report.id = 52;
  badTypeGet.u.get_report.rtype = 7;
  // Sent with just the four bytes of its id. The report number and type are missing, but the id is
  // enough to address a refusal.
  uhid_event shortGet = record(UHID_GET_REPORT);
  shortGet.u.get_report.id = 53;
  uhid_event oversizedOutput = record(UHID_OUTPUT);
  oversizedOutput.u.output.size = UHID_DATA_MAX + 1;
  // In an output event the data array comes before the size, so a record cut after 100 payload
  // bytes never reaches the size field set here.
  uhid_event truncatedOutput = record(UHID_OUTPUT);
  truncatedOutput.u.output.size = 3;

  ASSERT_TRUE(kernel.sendRaw(bytes(oversizedSet, sizeof oversizedSet)));
  ASSERT_TRUE(kernel.sendRaw(bytes(truncatedSet, truncatedSetSize)));
  ASSERT_TRUE(kernel.sendRaw(bytes(badTypeGet, sizeof badTypeGet)));
  ASSERT_TRUE(kernel.sendRaw(bytes(shortGet, offsetof(uhid_event, u) + 4)));  // id only
  ASSERT_TRUE(kernel.sendRaw(bytes(oversizedOutput, sizeof oversizedOutput)));
  ASSERT_TRUE(kernel.sendRaw(bytes(truncatedOutput, offsetof(uhid_event, u) + 100)));
  ASSERT_TRUE(kernel.sendRaw(Bytes{0x09, 0x00}));  // shorter than an event type
  ASSERT_TRUE(kernel.sendRaw(bytes(record(99), sizeof(uhid_event))));
  // A valid request at the end shows that the reader survived all eight bad events, and its reply
  // marks the point where they have been dealt with.
  ASSERT_TRUE(kernel.sendGetReport(60, 0, Kernel::inputReport));

  // The four bad requests with a readable id are refused in the order sent. The other four events
  // get no reply, so the next one read must already be for 60.
  for (std::uint32_t id : {50u, 51u, 52u, 53u}) {
    const auto reply = kernel.next();
    ASSERT_TRUE(reply.has_value()) << id;
    EXPECT_EQ(reply->id, id);
    EXPECT_NE(reply->err, 0) << id;
  }
  const auto good = kernel.next();
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->id, 60u);
  EXPECT_EQ(good->err, 0);
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->requests.size(), 1u);
  EXPECT_TRUE(log->requests[0].get);
}

TEST(UhidVirtualHid, EndOfTheKernelChannelStopsTheReaderAndReleaseStillReturns) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  auto device = hid.createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  device->activate(std::make_unique<RecordingDelegate>(std::make_shared<RecordingDelegate::Log>()));
  kernels.at(0).closeKernelEnd();
  // Nothing is asserted after this: the failure to catch is a release that hangs waiting for its
  // reader thread.
  device.reset();
}

TEST(UhidVirtualHid, PermissionCheckOpensAChannelAndCreatesNothing) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  EXPECT_TRUE(hid.mayCreateDevices());
  ASSERT_EQ(kernels.count(), 1u);
  EXPECT_FALSE(kernels.at(0).next(2s).has_value());

  // Fails the way open(2) does, with -1 and errno set, so no channel ever exists.
  UhidVirtualHid refused([] {
    errno = EACCES;
    return -1;
  });
  EXPECT_FALSE(refused.mayCreateDevices());
  EXPECT_EQ(refused.createDevice(rippleProperties()), nullptr);
}

}  // namespace
}  // namespace quillmote
