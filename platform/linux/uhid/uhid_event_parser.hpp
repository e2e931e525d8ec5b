#pragma once
// Reads the events the kernel's uhid channel delivers, trusting none of their sizes or lengths, and the
// report sizes a device's own descriptor declares. Pure functions over bytes; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/virtual_hid.hpp"
#include "wire/bytes.hpp"

namespace quillmote {

enum class UhidRequestKind {
  ignored,    // nothing to answer: start, stop, open, close, unknown or unreadable events
  getReport,  // must be answered with a get-report reply carrying `id`
  setReport,  // must be answered with a set-report reply carrying `id`
  output,     // a plain output report; no reply
};

struct UhidRequest {
  UhidRequestKind kind = UhidRequestKind::ignored;
  // A get or set request whose id could be read but not the rest: reply with an error so the kernel stops
  // waiting, and hand nothing to the delegate.
  bool malformed = false;
  std::uint32_t id = 0;
  std::optional<std::uint8_t> reportNumber;
  HidReportType type = HidReportType::output;
  ByteView data;  // a view into the event's bytes, never past its end
};

[[nodiscard]] UhidRequest parseUhidEvent(ByteView event);

// The largest input report the descriptor declares, in bytes, counting the report ID byte of numbered
// reports; 0 when it declares none. Stops at the first item that runs past the end.
[[nodiscard]] std::size_t largestInputReportSize(ByteView descriptor);

}  // namespace quillmote
