// The Ripple's answers to the host: print what was asked, read back zeros.
#include "hid/ripple_delegate.hpp"

#include <string>

#include "hid/hex_string.hpp"
#include "hid/print_line.hpp"

namespace quillmote {

void RippleDelegate::setReportRequest(HidReportType, std::optional<std::uint8_t>, ByteView data) {
  printLine(out_, "Resolve sent an output report: " + hexString(data), LineFlush::yes);
}

Bytes RippleDelegate::getReportRequest(HidReportType, std::optional<std::uint8_t>, std::size_t maxSize) {
  printLine(out_, "Resolve requested a report", LineFlush::yes);
  return Bytes(maxSize, 0x00);
}

}  // namespace quillmote
