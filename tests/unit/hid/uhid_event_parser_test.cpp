/*
 * Feeds report descriptors and raw uhid records, whole and cut short, to largestInputReportSize
 * and parseUhidEvent. The records are kernel structs copied out as bytes, so their layout comes
 * from linux/uhid.h itself. A parsed request's data is a view into the record it came from, so the
 * record has to outlive the request.
 */
#include "platform/linux/uhid/uhid_event_parser.hpp"

#include <gtest/gtest.h>
#include <linux/uhid.h>

#include <cstring>

#include "hid/descriptors.hpp"

namespace quillmote {
namespace {

// Copies the whole struct, however little of it the event type uses, so all records have the same
// length.
Bytes recordOf(const uhid_event& event) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&event);
  return Bytes(begin, begin + sizeof event);
}

TEST(LargestInputReportSize, CountsInputItemsPerReportIdAndStopsAtTruncation) {
  // Truncated rows keep what was counted before the cut: 0x96 announces two data bytes but only
  // one follows, and the 4 bytes found earlier stand. In the last row size times count is close to
  // 2^64 bits, yet 2^37 bytes are expected, so the result is bounded there, not exact.
  const struct {
    const char* name;
    Bytes descriptor;
    std::size_t size;
  } cases[] = {
      {"ripple", Bytes(rippleDescriptor.begin(), rippleDescriptor.end()), 11},
      {"check device", Bytes(hidCheckDescriptor.begin(), hidCheckDescriptor.end()), 3},
      {"empty", {}, 0},
      {"output only", {0x75, 0x08, 0x95, 0x40, 0x91, 0x02}, 0},
      // id 1: 2 bytes; id 2: 5 bytes and the id byte
      {"report ids", {0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x85, 0x02, 0x95, 0x05, 0x81, 0x02}, 6},
      // 3 bits then 5 bits of padding make one byte; two-byte count 0x0100
      {"bits and wide count", {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x95, 0x05, 0x81, 0x03}, 1},
      {"two-byte count", {0x75, 0x08, 0x96, 0x00, 0x01, 0x81, 0x02}, 256},
      {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02}, 4},
      {"truncated item", {0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x96, 0x01}, 4},
      {"truncated long item", {0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xFE, 0x40, 0x10}, 4},
      {"huge size and count",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
       137438953472},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largestInputReportSize(c.descriptor), c.size) << c.name;
  }
}

TEST(ParseUhidEvent, ReadsWellFormedRequests) {
  uhid_event get{};
  get.type = UHID_GET_REPORT;
  // The order is the struct's own: id, report number, report type.
  get.u.get_report = {77, 3, UHID_FEATURE_REPORT};
  const Bytes getRecord = recordOf(get);
  const UhidRequest getRequest = parseUhidEvent(getRecord);
  EXPECT_EQ(getRequest.kind, UhidRequestKind::getReport);
  EXPECT_FALSE(getRequest.malformed);
  EXPECT_EQ(getRequest.id, 77u);
  EXPECT_EQ(getRequest.reportNumber, 3);
  EXPECT_EQ(getRequest.type, HidReportType::feature);

  uhid_event set{};
  set.type = UHID_SET_REPORT;
  set.u.set_report.id = 78;
  set.u.set_report.rtype = UHID_OUTPUT_REPORT;
  set.u.set_report.size = 3;
  // The length is given explicitly because the data contains a zero byte, where a string function
  // would stop.
  std::memcpy(set.u.set_report.data, "\x0a\xff\x00", 3);
  // A named variable, not a temporary, because setRequest.data points into it and is read below.
  const Bytes setRecord = recordOf(set);
  const UhidRequest setRequest = parseUhidEvent(setRecord);
  EXPECT_EQ(setRequest.kind, UhidRequestKind::setReport);
  EXPECT_EQ(setRequest.id, 78u);
  // The report number was left at zero, which means that no report id is used and reads as
  // nullopt.
  EXPECT_EQ(setRequest.reportNumber, std::nullopt);
  EXPECT_EQ(Bytes(setRequest.data.begin(), setRequest.data.end()), (Bytes{0x0A, 0xFF, 0x00}));

  uhid_event output{};
  output.type = UHID_OUTPUT;
  // The largest size the buffer can hold, which must come through uncut.
  output.u.output.size = UHID_DATA_MAX;
  output.u.output.rtype = UHID_OUTPUT_REPORT;
  const Bytes outputRecord = recordOf(output);
  const UhidRequest outputRequest = parseUhidEvent(outputRecord);
  EXPECT_EQ(outputRequest.kind, UhidRequestKind::output);
  EXPECT_EQ(outputRequest.data.size(), std::size_t{UHID_DATA_MAX});
}

// Whatever prefix of a record arrives, the parser never points past what it was given.
TEST(ParseUhidEvent, NeverReachesPastATruncatedRecord) {
  uhid_event get{};
  get.type = UHID_GET_REPORT;
  uhid_event set{};
  set.type = UHID_SET_REPORT;
  // The record claims a full buffer, so in a shortened prefix the stated size is larger than what
  // is there.
  set.u.set_report.size = UHID_DATA_MAX;
  uhid_event output{};
  output.type = UHID_OUTPUT;
  output.u.output.size = UHID_DATA_MAX;
  for (const uhid_event& event : {get, set, output}) {
    const Bytes record = recordOf(event);
    // Runs from no bytes up to and including the whole record.
    for (std::size_t size = 0; size <= record.size(); ++size) {
      // Each prefix is a separate copy, so a view into the full record would fail the bounds below
      // as well.
      const Bytes prefix(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size));
      const UhidRequest request = parseUhidEvent(prefix);
      // An empty view need not point into the prefix, so only views with data are checked.
      if (!request.data.empty()) {
        ASSERT_GE(request.data.data(), prefix.data());
        ASSERT_LE(request.data.data() + request.data.size(), prefix.data() + prefix.size()) << size;
      }
      // The event type takes the first four bytes; with fewer there is no type to go by.
      if (size < sizeof(std::uint32_t)) {
        EXPECT_EQ(request.kind, UhidRequestKind::ignored);
      }
    }
  }
}

}  // namespace
}  // namespace quillmote
