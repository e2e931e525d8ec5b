// The two diagnostics driven through the real uhid device code, with a fake kernel at the other end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <thread>

#include "captured_stream.hpp"
#include "fakes/fake_uhid_kernel.hpp"
#include "hid/descriptors.hpp"
#include "hid/hid_check.hpp"
#include "uhid_test_support.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using Kernel = FakeUhidKernel;
using Clock = std::chrono::steady_clock;

constexpr const char* missing = "Virtual HID is not available on this computer (no /dev/uhid).";
// Eleven bytes, as long as the answer to a get-report, but with one byte set, so the two cannot be
// confused.
const Bytes lift = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

// Gives 0 when no event comes, so a comparison with Kernel::create2 fails without touching an
// empty optional.
std::uint32_t nextType(Kernel& kernel) {
  const auto event = kernel.next();
  return event ? event->type : 0;
}

// Tells only whether the path exists, not whether this user may open it.
bool machineHasUhid() {
  struct stat info {};
  return ::stat("/dev/uhid", &info) == 0;
}

TEST(HidCheckOverUhid, CreatesTheCheckDeviceAndDestroysItWithoutSendingAnything) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  EXPECT_EQ(HIDCheck::run(hid), "Linux created the test device. Resolve recognition has not been tested.");

  // The permission check's channel, then the test device's.
  ASSERT_EQ(kernels.count(), 2u);
  // Anything written to the permission check's channel would show up here; that check must open it
  // without sending an event.
  EXPECT_FALSE(kernels.at(0).next(1s).has_value());
  Kernel& kernel = kernels.at(1);
  const auto create = kernel.next();
  ASSERT_TRUE(create.has_value());
  EXPECT_EQ(create->type, Kernel::create2);
  EXPECT_EQ(create->bus, 0x06);  // BUS_VIRTUAL
  EXPECT_EQ(create->vendor, 0xFFFFu);
  EXPECT_EQ(create->product, 0xFFFEu);
  EXPECT_EQ(create->name, "Quillmote HID Check");
  EXPECT_EQ(create->descriptor, Bytes(hidCheckDescriptor.begin(), hidCheckDescriptor.end()));
  const auto destroy = kernel.next();
  ASSERT_TRUE(destroy.has_value());
  EXPECT_EQ(destroy->type, Kernel::destroy);
  EXPECT_FALSE(kernel.next(2s).has_value());
}

TEST(HidCheckOverUhid, KernelRefusingTheDeviceGivesTheDeclinedText) {
  FakeKernels kernels;
  int opened = 0;
  // The lambda holds kernels and opened by reference. Both are declared before hid, so they
  // outlive it.
  UhidVirtualHid hid([&] {
    const int end = kernels.open();
    // The first call leaves opened at 1 and its kernel intact. The second makes it 2 and closes
    // the newest kernel's end before the device end is handed over, so creation already finds
    // nobody there.
    if (++opened > 1) {  // the permission check passes; the creation request finds no kernel
      kernels.at(kernels.count() - 1).closeKernelEnd();
    }
    return end;
  });
  EXPECT_EQ(HIDCheck::run(hid),
            "Linux declined to create the test device. Check that this user may open /dev/uhid.");
}

TEST(RippleTestOverUhid, SendsTwelveLiftReportsAndAnswersTheHostUntilReleased) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  PipeLines out;
  HIDCheck::RippleTiming timing;
  timing.settle = 1s;  // the host's requests below are sent in this time
  timing.betweenReports = 40ms;
  timing.linger = 1s;
  // rippleTest blocks until the whole run is over, so it gets its own thread while this one plays
  // the kernel.
  std::thread run([&] { HIDCheck::rippleTest(hid, out.file(), timing); });

  // The active line is printed once the device exists, so after reading it kernel 0 is known to be
  // there.
  ASSERT_EQ(out.next(), "Virtual Ripple active; waiting for Resolve");
  ASSERT_EQ(kernels.count(), 1u);
  Kernel& kernel = kernels.at(0);
  EXPECT_TRUE(kernel.sendPlain(Kernel::start));
  // Requests 7, 8 and 9 each need a reply with their id; the two plain outputs get none. Hence
  // three replies but five printed lines are expected below.
  EXPECT_TRUE(kernel.sendGetReport(7, 0, Kernel::inputReport));
  EXPECT_TRUE(kernel.sendSetReport(8, 0, Kernel::outputReport, Bytes{0x0A, 0xFF, 0x00}));
  EXPECT_TRUE(kernel.sendOutput(Bytes{0x0A, 0xFF, 0x00}));
  EXPECT_TRUE(kernel.sendOutput(Bytes{}));
  EXPECT_TRUE(kernel.sendSetReport(9, 0, Kernel::featureReport, Bytes{}));

  std::vector<Kernel::Event> events;
  std::vector<Clock::time_point> inputTimes;
  // The create event was queued before this loop and is therefore the first one read. The loop
  // goes on past the burst and the linger until next() gives nothing.
  while (auto event = kernel.next()) {
    if (event->type == Kernel::input2) {
      inputTimes.push_back(Clock::now());
    }
    events.push_back(*event);
  }
  run.join();

  ASSERT_FALSE(events.empty());
  const Kernel::Event& create = events.front();
  EXPECT_EQ(create.type, Kernel::create2);
  EXPECT_EQ(create.bus, 0x03);  // BUS_USB
  EXPECT_EQ(create.vendor, 0x04D8u);
  EXPECT_EQ(create.product, 0xFA0Fu);
  // The name is manufacturer and product joined by a space. The check device has no manufacturer,
  // so its name was the product alone.
  EXPECT_EQ(create.name, "Tangent Wave Ltd Ripple");
  EXPECT_EQ(create.descriptor, Bytes(rippleDescriptor.begin(), rippleDescriptor.end()));
  EXPECT_EQ(events.back().type, Kernel::destroy);

  int inputs = 0;
  std::vector<std::uint32_t> replies;
  for (const Kernel::Event& event : events) {
    // Each record arrives at full size, however short its payload.
    EXPECT_EQ(event.size, Kernel::eventSize());
    if (event.type == Kernel::input2) {
      ++inputs;
      EXPECT_EQ(event.data, lift);
    } else if (event.type == Kernel::getReportReply) {
      replies.push_back(event.id);
      EXPECT_EQ(event.err, 0);
      // The request named no size. Eleven is the largest input report in rippleDescriptor.
      EXPECT_EQ(event.data, Bytes(11, 0x00));
    } else if (event.type == Kernel::setReportReply) {
      replies.push_back(event.id);
      EXPECT_EQ(event.err, 0);
    }
  }
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(replies, (std::vector<std::uint32_t>{7, 8, 9}));
  // Loose: the reports arrive spread over the pauses between them, not in one lump.
  ASSERT_EQ(inputTimes.size(), 12u);
  // Twelve reports have eleven gaps, so an even spread takes 11 * 40 ms = 440 ms. Half of that,
  // 220 ms, is enough here and leaves room for late reads.
  EXPECT_GE(inputTimes.back() - inputTimes.front(), 11 * timing.betweenReports / 2);

  // rest() closes the writer, so it has to wait until the join, when rippleTest no longer writes.
  std::vector<std::string> lines = out.rest();
  const std::vector<std::string> hostLines = {
      "Resolve requested a report",
      "Resolve sent an output report: 0aff00",
      "Resolve sent an output report: 0aff00",
      "Resolve sent an output report: ",
      "Resolve sent an output report: ",
  };
  // Host lines are printed from the device's reader thread and the sent line from the run, so
  // their relative place is left open. The filter keeps the host lines in their own order.
  std::vector<std::string> fromHost;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(fromHost),
               [](const std::string& line) { return line.rfind("Resolve ", 0) == 0; });
  EXPECT_EQ(fromHost, hostLines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sent Lift movement reports"), 1);
  // The extra line is the sent line; the active line was already taken by next() above.
  EXPECT_EQ(lines.size(), hostLines.size() + 1);
}

TEST(RippleTestOverUhid, KernelGoneBeforeTheBurstPrintsDispatchFailedAndNoSentLine) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  PipeLines out;
  HIDCheck::RippleTiming timing;
  timing.settle = 2s;  // the kernel end is closed well inside this
  timing.betweenReports = 10ms;
  timing.linger = 50ms;
  std::thread run([&] { HIDCheck::rippleTest(hid, out.file(), timing); });

  const auto active = out.next();
  ASSERT_EQ(kernels.count(), 1u);
  // Reading the create event before closing the end makes sure that creation has succeeded, so the
  // failure hits the first report instead.
  EXPECT_EQ(nextType(kernels.at(0)), Kernel::create2);
  kernels.at(0).closeKernelEnd();
  run.join();

  EXPECT_EQ(active, "Virtual Ripple active; waiting for Resolve");
  // EPIPE is what a write gives when the other end is closed. The burst stops at the first
  // failure, so the message appears once and no sent line follows.
  EXPECT_EQ(out.rest(), std::vector<std::string>{"Dispatch failed: " + std::string(std::strerror(EPIPE))});
}

TEST(RippleTestOverUhid, StopRequestDestroysTheDeviceAtOnce) {
  FakeKernels kernels;
  UhidVirtualHid hid = kernels.hid();
  PipeLines out;
  HIDCheck::RippleTiming timing;  // the default 5-s first wait: the stop comes in it
  std::stop_source stop;
  std::thread run([&] { HIDCheck::rippleTest(hid, out.file(), timing, stop.get_token()); });

  ASSERT_EQ(out.next(), "Virtual Ripple active; waiting for Resolve");
  Kernel& kernel = kernels.at(0);
  EXPECT_EQ(nextType(kernel), Kernel::create2);
  stop.request_stop();
  const auto destroy = kernel.next(2s);  // well before the first wait is over
  run.join();

  ASSERT_TRUE(destroy.has_value());
  EXPECT_EQ(destroy->type, Kernel::destroy);
  // An event here would be a report or a second destroy sent after the stop.
  EXPECT_FALSE(kernel.next(100ms).has_value());
  // A stop in the first wait skips the burst, so neither the sent line nor a dispatch failure is
  // printed.
  EXPECT_EQ(out.rest(), std::vector<std::string>{});
}

TEST(HidDiagnosticsOnThisMachine, WithoutDevUhidTheCheckIsMissingAndTheRippleTestFails) {
  // With the node present the real kernel could be reached, and the texts expected below would no
  // longer hold.
  if (machineHasUhid()) {
    GTEST_SKIP() << "this machine has /dev/uhid";
  }
  UhidVirtualHid hid;
  EXPECT_EQ(HIDCheck::run(hid), missing);
  CapturedStream out;
  // Default waits are fine here: creation fails before any of them begins.
  HIDCheck::rippleTest(hid, out.file());
  EXPECT_EQ(out.text(), "Device creation failed\n");
}

}  // namespace
}  // namespace quillmote
