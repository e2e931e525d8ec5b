#pragma once
// Answers the host's requests to the emulated Ripple and prints each one, so a user can watch Resolve talk to
// the panel. Keeps no state between requests; called on the device's event thread. The stream must outlive
// it.

#include <cstdio>

#include "platform/virtual_hid.hpp"

namespace quillmote {

class RippleDelegate final : public VirtualHidDelegate {
 public:
  explicit RippleDelegate(std::FILE* out = stdout) : out_(out) {}

  // Every report, of any type and ID, is printed as "Resolve sent an output report: " and its hex bytes.
  void setReportRequest(HidReportType type, std::optional<std::uint8_t> id, ByteView data) override;

  // Prints "Resolve requested a report" and answers with maxSize zero bytes, whatever the type and ID.
  [[nodiscard]] Bytes getReportRequest(HidReportType type, std::optional<std::uint8_t> id,
                                       std::size_t maxSize) override;

 private:
  std::FILE* out_;
};

}  // namespace quillmote
