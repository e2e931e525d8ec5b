// The reader of the kernel's uhid events and of report descriptors: whatever bytes arrive, a request's data
// stays inside them and a get or set request is either well formed or marked for an error reply.

#include <linux/uhid.h>

#include <cstdlib>

#include "platform/linux/uhid/uhid_event_parser.hpp"

using namespace quillmote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView event(data, size);
  const UhidRequest request = parseUhidEvent(event);
  if (!request.data.empty() &&
      (request.data.data() < data || request.data.data() + request.data.size() > data + size)) {
    std::abort();
  }
  if (request.kind == UhidRequestKind::ignored && (request.malformed || !request.data.empty())) {
    std::abort();
  }
  if (request.malformed && !request.data.empty()) {
    std::abort();
  }
  if (request.data.size() > UHID_DATA_MAX) {
    std::abort();
  }
  (void)largestInputReportSize(event);
  return 0;
}
