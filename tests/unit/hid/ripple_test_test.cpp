/*
 * Follows rippleTest through its stages: create the device, print the active line, settle, send
 * twelve reports, linger, release. A fake device layer records properties, reports and times.
 * Printed text goes to a CapturedStream when it is read after the run, or to PipeLines when a test
 * must follow the lines while a second thread runs. Other tests cut the path short with a refused
 * device, a failed dispatch or a stop request. RippleDelegate is also tested alone, without a
 * device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "captured_stream.hpp"
#include "fakes/fake_virtual_hid.hpp"
#include "hid/descriptors.hpp"
#include "hid/hex_string.hpp"
#include "hid/hid_check.hpp"
#include "hid/ripple_delegate.hpp"
#include "uhid_test_support.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Bytes lift = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

// A full run with these waits takes at least 60 + 12 * 25 + 60 = 420 ms. Each wait is well above
// the 5 ms slack used below, so a skipped one shows.
HIDCheck::RippleTiming quickTiming() {
  HIDCheck::RippleTiming timing;
  timing.settle = 60ms;
  timing.betweenReports = 25ms;
  timing.linger = 60ms;
  return timing;
}

// Line feeds are dropped. Empty text gives no lines, and a last line without a line feed still
// counts.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(RippleTest, RefusedDevicePrintsOnlyDeviceCreationFailed) {
  FakeVirtualHid hid;
  hid.setRefuseDevices(true);
  CapturedStream out;
  HIDCheck::rippleTest(hid, out.file(), quickTiming());
  EXPECT_EQ(out.text(), "Device creation failed\n");
  // A refused creation is not tried again.
  EXPECT_EQ(hid.createCalls(), 1);
}

TEST(RippleTest, PresentsTheRippleAsUsbDeviceAndReleasesItAtTheEnd) {
  FakeVirtualHid hid;
  CapturedStream out;
  HIDCheck::rippleTest(hid, out.file(), quickTiming());

  const auto records = hid.records();
  ASSERT_EQ(records.size(), 1u);
  const VirtualHidProperties& properties = records[0].properties;
  EXPECT_EQ(properties.descriptor, Bytes(rippleDescriptor.begin(), rippleDescriptor.end()));
  EXPECT_EQ(properties.vendorId, 0x04D8);
  EXPECT_EQ(properties.productId, 0xFA0F);
  EXPECT_EQ(properties.transport, HidTransport::usb);
  EXPECT_EQ(properties.product, "Ripple");
  EXPECT_EQ(properties.manufacturer, "Tangent Wave Ltd");
  EXPECT_TRUE(records[0].activated);
  EXPECT_TRUE(records[0].released);
}

TEST(RippleTest, WithoutHostTrafficSendsTwelveLiftReportsSpacedByTheWaits) {
  FakeVirtualHid hid;
  CapturedStream out;
  const HIDCheck::RippleTiming timing = quickTiming();
  const auto started = Clock::now();
  HIDCheck::rippleTest(hid, out.file(), timing);
  const auto finished = Clock::now();

  EXPECT_EQ(out.text(), "Virtual Ripple active; waiting for Resolve\nSent Lift movement reports\n");
  const FakeHidDeviceRecord record = hid.records().at(0);
  // Stops here on a wrong count, because front() and back() below need at least one report.
  ASSERT_EQ(record.reports.size(), 12u);
  for (const Bytes& report : record.reports) {
    EXPECT_EQ(report, lift);
  }
  // Lower bounds only: a wait may run long on a busy machine, never short.
  const auto slack = 5ms;
  EXPECT_GE(record.reportTimes.front() - record.activatedAt, timing.settle - slack);
  // Starts at 1 because each report is compared with the one before it, which gives eleven gaps.
  for (std::size_t i = 1; i < record.reportTimes.size(); ++i) {
    EXPECT_GE(record.reportTimes[i] - record.reportTimes[i - 1], timing.betweenReports - slack)
        << "report " << i;
  }
  // The wait between reports also follows the last one, before the linger begins: 25 + 60 - 5 = 80
  // ms at least.
  EXPECT_GE(finished - record.reportTimes.back(), timing.betweenReports + timing.linger - slack);
  // For the same reason twelve waits count here, not eleven: 60 + 300 + 60 - 5 = 415 ms.
  EXPECT_GE(finished - started, timing.settle + 12 * timing.betweenReports + timing.linger - slack);
}

TEST(RippleTest, FailedDispatchEndsTheBurstButStillLingers) {
  // failFrom is also the number of reports that get through: 0 fails the first, 5 the sixth and 11
  // the last of the twelve.
  const struct {
    int failFrom;
    const char* error;
  } cases[] = {
      {0, "Broken pipe"},
      {5, "No such device"},
      {11, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failFrom);
    FakeVirtualHid hid;
    hid.failDispatchFrom(c.failFrom, c.error);
    CapturedStream out;
    const HIDCheck::RippleTiming timing = quickTiming();
    HIDCheck::rippleTest(hid, out.file(), timing);
    const auto finished = Clock::now();

    EXPECT_EQ(out.text(),
              "Virtual Ripple active; waiting for Resolve\nDispatch failed: " + std::string(c.error) + "\n");
    const FakeHidDeviceRecord record = hid.records().at(0);
    EXPECT_EQ(record.reports.size(), static_cast<std::size_t>(c.failFrom));
    EXPECT_TRUE(record.released);
    // Only the first and last waits are required, 60 + 60 - 5 = 115 ms, because with failFrom 0 no
    // report has gone out that a pause could follow.
    EXPECT_GE(finished - record.activatedAt, timing.settle + timing.linger - 5ms);
  }
}

TEST(RippleTest, PrintsEveryHostRequestAsOneWholeLineWhileRunning) {
  FakeVirtualHid hid;
  CapturedStream out;
  HIDCheck::RippleTiming timing = quickTiming();
  timing.settle = 3s;  // room for the requests below, however slow the machine
  std::thread run([&] { HIDCheck::rippleTest(hid, out.file(), timing); });

  // Device 0 is created on the other thread, so its delegate can be used only after this wait.
  ASSERT_TRUE(hid.waitActivated(0, 10s));
  std::vector<Bytes> answers;
  const bool served = hid.withDelegate(0, [&](VirtualHidDelegate& delegate) {
    answers.push_back(delegate.getReportRequest(HidReportType::input, std::nullopt, 11));
    answers.push_back(delegate.getReportRequest(HidReportType::feature, 3, 0));
    delegate.setReportRequest(HidReportType::output, std::nullopt, Bytes{0x0A, 0xFF, 0x00});
    delegate.setReportRequest(HidReportType::feature, 7, Bytes{});
  });
  run.join();
  ASSERT_TRUE(served);

  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Bytes(11, 0x00));
  // A requested size of 0 gives an empty answer, yet the request is still printed as a line.
  EXPECT_TRUE(answers[1].empty());
  // The host may speak between activation and the run's first line, so that line's place is not fixed.
  std::vector<std::string> lines = linesOf(out.text());
  const auto active = std::find(lines.begin(), lines.end(), "Virtual Ripple active; waiting for Resolve");
  ASSERT_NE(active, lines.end());
  // What remains has a fixed order: the four requests fall into the 3 s settle time, so their
  // lines come before the sent line.
  lines.erase(active);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Resolve requested a report",
                       "Resolve requested a report",
                       "Resolve sent an output report: 0aff00",
                       "Resolve sent an output report: ",
                       "Sent Lift movement reports",
                   }));
}

// The user quits while the test runs: it ends in whichever wait it is, long before that wait would be over.
TEST(RippleTest, StopRequestEndsTheRunAtOnceAndReleasesTheDevice) {
  // Each row puts the stop in another wait. In the burst row 60s / 11 is an integer division and
  // gives 5 s, still more than twice the 2 s allowed for returning.
  const struct {
    const char* during;
    HIDCheck::RippleTiming timing;  // the wait the stop comes in is far longer than the test may take
    std::size_t reportsSent;        // when the stop comes
    std::vector<std::string> lines;
  } cases[] = {
      {"the first wait", {60s, 10ms, 60s}, 0, {"Virtual Ripple active; waiting for Resolve"}},
      {"the burst", {10ms, 60s / 11, 60s}, 1, {"Virtual Ripple active; waiting for Resolve"}},
      {"the last wait",
       {10ms, 10ms, 60s},
       12,
       {"Virtual Ripple active; waiting for Resolve", "Sent Lift movement reports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.during);
    FakeVirtualHid hid;
    // A pipe is used because the test has to see how far the run has come while it is still going.
    PipeLines out;
    std::stop_source stop;
    // Written by the run's thread and read here only after the join, so it needs no lock.
    Clock::time_point returned;
    std::thread run([&] {
      HIDCheck::rippleTest(hid, out.file(), c.timing, stop.get_token());
      returned = Clock::now();
    });
    for (const std::string& line : c.lines) {
      EXPECT_EQ(out.next(), line);
    }
    // The burst prints nothing until it ends, so its progress is read from the records instead.
    // Device 0 is there by now, since the active line has been read. With reportsSent 0 the loop
    // ends at once.
    while (hid.records().at(0).reports.size() < c.reportsSent) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);  // well into the wait
    const auto stopped = Clock::now();
    stop.request_stop();
    run.join();

    EXPECT_LT(returned - stopped, 2s);
    // A stopped burst ends silently, with neither the sent line nor a failure message.
    EXPECT_EQ(out.rest(), std::vector<std::string>{});
    const FakeHidDeviceRecord record = hid.records().at(0);
    // The count is the same as before the stop, so no report was sent on the way out.
    EXPECT_EQ(record.reports.size(), c.reportsSent);
    EXPECT_TRUE(record.released);
  }
}

TEST(RippleTest, StopRequestedBeforeTheRunCreatesNoDevice) {
  FakeVirtualHid hid;
  CapturedStream out;
  std::stop_source stop;
  // The stop precedes the call, so the token has to be looked at before creation; not even the
  // active line may appear.
  stop.request_stop();
  HIDCheck::rippleTest(hid, out.file(), quickTiming(), stop.get_token());
  EXPECT_EQ(hid.createCalls(), 0);
  EXPECT_EQ(out.text(), "");
}

TEST(RippleDelegate, AnswersEveryGetReportWithZerosOfTheRequestedSize) {
  const std::size_t sizes[] = {0, 1, 11, 64, 4096};
  for (std::size_t size : sizes) {
    for (HidReportType type : {HidReportType::input, HidReportType::output, HidReportType::feature}) {
      // text() closes the stream, so each round needs a new one, and a new delegate that writes to
      // it.
      CapturedStream out;
      RippleDelegate delegate(out.file());
      // The answer depends on the size alone: 0 gives no bytes, 4096 gives that many zeros, and
      // the report type changes nothing.
      EXPECT_EQ(delegate.getReportRequest(type, 1, size), Bytes(size, 0x00));
      EXPECT_EQ(out.text(), "Resolve requested a report\n");
    }
  }
}

// The line says output report even for feature and input types, and the id is not printed. Without
// data the space after the colon stays.
TEST(RippleDelegate, PrintsEverySetReportWhateverItsTypeAndId) {
  const struct {
    HidReportType type;
    std::optional<std::uint8_t> id;
    Bytes data;
    const char* line;
  } cases[] = {
      {HidReportType::output, std::nullopt, {0x0A, 0xFF, 0x00}, "Resolve sent an output report: 0aff00\n"},
      {HidReportType::feature, 2, {0x0A, 0xFF, 0x00}, "Resolve sent an output report: 0aff00\n"},
      {HidReportType::input, 0, {0x01}, "Resolve sent an output report: 01\n"},
      {HidReportType::output, std::nullopt, {}, "Resolve sent an output report: \n"},
  };
  for (const auto& c : cases) {
    CapturedStream out;
    RippleDelegate delegate(out.file());
    delegate.setReportRequest(c.type, c.id, c.data);
    EXPECT_EQ(out.text(), c.line);
  }
}

}  // namespace
}  // namespace quillmote
