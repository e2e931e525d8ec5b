// The kernel's uhid events are read through offsets into the packed struct, after every length is checked
// against the bytes actually received.
#include "platform/linux/uhid/uhid_event_parser.hpp"

#include <linux/uhid.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace quillmote {
namespace {

// Copies a field out of the event only when all its bytes arrived, leaving value untouched
// otherwise. The parsers below read every header field through it.
template <typename T>
bool readAt(ByteView event, std::size_t offset, T& value) {
  // The offset is compared first because the subtraction is unsigned: with offset 12 and a 10-byte
  // event it would wrap to a huge number and let the read through.
  if (offset > event.size() || event.size() - offset < sizeof(T)) {
    return false;
  }
  // The struct is packed and the view may start at any address, so the field is copied rather than
  // read through a cast pointer.
  std::memcpy(&value, event.data() + offset, sizeof(T));
  return true;
}

std::optional<HidReportType> reportType(std::uint8_t rtype) {
  switch (rtype) {
    case UHID_FEATURE_REPORT:
      return HidReportType::feature;
    case UHID_OUTPUT_REPORT:
      return HidReportType::output;
    case UHID_INPUT_REPORT:
      return HidReportType::input;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> reportNumber(std::uint8_t rnum) {
  // Devices without report IDs are asked for report number 0.
  return rnum == 0 ? std::nullopt : std::optional<std::uint8_t>(rnum);
}

constexpr std::size_t payload = offsetof(uhid_event, u);

// Without an id no reply can be addressed, so the event becomes an ignored request. Once the id is
// known, any later failure keeps it and sets malformed.
UhidRequest parseGetReport(ByteView event) {
  UhidRequest request;
  request.kind = UhidRequestKind::getReport;
  constexpr std::size_t base = payload;
  if (!readAt(event, base + offsetof(uhid_get_report_req, id), request.id)) {
    return {};
  }
  std::uint8_t rnum = 0;
  std::uint8_t rtype = 0;
  const auto type = readAt(event, base + offsetof(uhid_get_report_req, rnum), rnum) &&
                            readAt(event, base + offsetof(uhid_get_report_req, rtype), rtype)
                        ? reportType(rtype)
                        : std::nullopt;
  if (!type) {
    request.malformed = true;
    return request;
  }
  request.type = *type;
  request.reportNumber = reportNumber(rnum);
  return request;
}

UhidRequest parseSetReport(ByteView event) {
  UhidRequest request;
  request.kind = UhidRequestKind::setReport;
  constexpr std::size_t base = payload;
  if (!readAt(event, base + offsetof(uhid_set_report_req, id), request.id)) {
    return {};
  }
  std::uint8_t rnum = 0;
  std::uint8_t rtype = 0;
  std::uint16_t size = 0;
  constexpr std::size_t dataAt = base + offsetof(uhid_set_report_req, data);
  const bool readable = readAt(event, base + offsetof(uhid_set_report_req, rnum), rnum) &&
                        readAt(event, base + offsetof(uhid_set_report_req, rtype), rtype) &&
                        readAt(event, base + offsetof(uhid_set_report_req, size), size);
  const auto type = readable ? reportType(rtype) : std::nullopt;
  // An unread size is never used, since type is then empty. Only the declared bytes must be
  // present, not the whole data buffer: a size of 8 with 8 bytes after dataAt passes, 9 is
  // malformed.
  if (!type || size > UHID_DATA_MAX || dataAt > event.size() || event.size() - dataAt < size) {
    request.malformed = true;
    return request;
  }
  request.type = *type;
  request.reportNumber = reportNumber(rnum);
  // This is a view, not a copy, so the event's buffer must outlive the request.
  request.data = event.subspan(dataAt, size);
  return request;
}

// Output reports get no reply, so an unreadable one is dropped as ignored instead of being marked
// malformed.
UhidRequest parseOutput(ByteView event) {
  constexpr std::size_t base = payload;
  std::uint16_t size = 0;
  std::uint8_t rtype = 0;
  if (!readAt(event, base + offsetof(uhid_output_req, size), size) ||
      !readAt(event, base + offsetof(uhid_output_req, rtype), rtype) || size > UHID_DATA_MAX) {
    return {};
  }
  const auto type = reportType(rtype);
  if (!type) {
    return {};
  }
  UhidRequest request;
  request.kind = UhidRequestKind::output;
  request.type = *type;
  // The size field lies past the whole data buffer, so a readable size means the data is there too.
  request.data = event.subspan(base + offsetof(uhid_output_req, data), size);
  return request;
}

}  // namespace

UhidRequest parseUhidEvent(ByteView event) {
  std::uint32_t type = 0;
  if (!readAt(event, 0, type)) {
    return {};
  }
  switch (type) {
    case UHID_GET_REPORT:
      return parseGetReport(event);
    case UHID_SET_REPORT:
      return parseSetReport(event);
    case UHID_OUTPUT:
      return parseOutput(event);
    default:
      // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE and anything newer need no answer.
      return {};
  }
}

// Walks the descriptor item by item, keeping the current size, count and ID, and adds size times
// count to that ID's total at each Input item. For 85 01 75 08 95 06 81 02, ID 1 gets 48 bits,
// giving 6 bytes plus the ID byte, 7.
std::size_t largestInputReportSize(ByteView descriptor) {
  // Bits of input data per report ID (0 = reports without an ID), capped far above any real report.
  constexpr std::uint64_t bitCap = std::uint64_t{1} << 40;
  std::array<std::uint64_t, 256> inputBits{};
  std::uint64_t reportSize = 0;
  std::uint64_t reportCount = 0;
  std::uint8_t reportId = 0;

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::uint8_t prefix = descriptor[pos];
    // Tested before the short form, whose masks would take 0xFE for an item with two data bytes.
    if (prefix == 0xFE) {  // long item: prefix, data size, tag, data
      if (descriptor.size() - pos < 3) {
        break;
      }
      // This may step beyond the end, which the loop condition then catches.
      pos += 3 + std::size_t{descriptor[pos + 1]};
      continue;
    }
    // A size code of 3 means four data bytes; 0 to 2 mean themselves.
    const std::size_t dataSize = (prefix & 0x03) == 0x03 ? 4 : (prefix & 0x03);
    if (descriptor.size() - pos - 1 < dataSize) {
      break;
    }
    std::uint32_t value = 0;
    // Data is little-endian: 00 02 gives 512.
    for (std::size_t i = 0; i < dataSize; ++i) {
      value |= std::uint32_t{descriptor[pos + 1 + i]} << (8 * i);
    }
    // The mask drops the size code, so 0x75 and 0x76 both count as Report Size.
    switch (prefix & 0xFC) {
      case 0x74:  // Report Size
        reportSize = value;
        break;
      case 0x94:  // Report Count
        reportCount = value;
        break;
      case 0x84:  // Report ID
        reportId = static_cast<std::uint8_t>(value);
        break;
      case 0x80:  // Input
        // Both factors come from 32-bit values, so the product fits in 64 bits, and the caps keep
        // the running sum from overflowing.
        inputBits[reportId] =
            std::min(bitCap, inputBits[reportId] + std::min(bitCap, reportSize * reportCount));
        break;
      default:
        break;
    }
    pos += 1 + dataSize;
  }

  std::uint64_t largest = 0;
  for (std::size_t id = 0; id < inputBits.size(); ++id) {
    // IDs without input are skipped, or the ID byte alone would count as a one-byte report.
    if (inputBits[id] != 0) {
      // Bits round up to whole bytes: 12 bits take 2.
      largest = std::max(largest, (inputBits[id] + 7) / 8 + (id == 0 ? 0 : 1));
    }
  }
  return static_cast<std::size_t>(largest);
}

}  // namespace quillmote
