// The fake kernel speaks the real struct uhid_event, so a mismatch with the device code shows up as a
// failure.
#include "fake_uhid_kernel.hpp"

#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillmote {
namespace {

// Plays the kernel's side of a uhid channel over a pair of connected sockets. The constructor
// makes both ends, takeDeviceEnd hands one to the device under test, next decodes what the device
// wrote, and the typed send methods each fill a zeroed event and pass it to sendRaw. The kernel
// end's descriptor doubles as the state: once it is -1, next returns nothing and sendRaw returns
// false. The constants repeated in the header are compared with linux/uhid.h while compiling, so a
// differing value stops the build.
constexpr bool sameTypes() {
  return FakeUhidKernel::destroy == UHID_DESTROY && FakeUhidKernel::start == UHID_START &&
         FakeUhidKernel::stop == UHID_STOP && FakeUhidKernel::open == UHID_OPEN &&
         FakeUhidKernel::close == UHID_CLOSE && FakeUhidKernel::output == UHID_OUTPUT &&
         FakeUhidKernel::getReport == UHID_GET_REPORT &&
         FakeUhidKernel::getReportReply == UHID_GET_REPORT_REPLY && FakeUhidKernel::create2 == UHID_CREATE2 &&
         FakeUhidKernel::input2 == UHID_INPUT2 && FakeUhidKernel::setReport == UHID_SET_REPORT &&
         FakeUhidKernel::setReportReply == UHID_SET_REPORT_REPLY &&
         FakeUhidKernel::featureReport == UHID_FEATURE_REPORT &&
         FakeUhidKernel::outputReport == UHID_OUTPUT_REPORT &&
         FakeUhidKernel::inputReport == UHID_INPUT_REPORT;
}
static_assert(sameTypes());

}  // namespace

FakeUhidKernel::FakeUhidKernel() {
  int ends[2];
  // SOCK_SEQPACKET keeps record boundaries, so one recv returns one write of the device and its
  // length can be checked.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  kernelEnd_ = ends[0];
  deviceEnd_ = ends[1];
}

FakeUhidKernel::~FakeUhidKernel() {
  closeKernelEnd();
  if (deviceEnd_ >= 0) {
    ::close(deviceEnd_);
  }
}

int FakeUhidKernel::takeDeviceEnd() {
  const int end = deviceEnd_;
  // Ownership moves with the number: the destructor skips -1 and so can't close a descriptor the
  // device now owns.
  deviceEnd_ = -1;
  return end;
}

void FakeUhidKernel::closeKernelEnd() {
  if (kernelEnd_ >= 0) {
    ::close(kernelEnd_);
    // Makes a second call, such as the destructor's, do nothing instead of closing a number that
    // may be in use again.
    kernelEnd_ = -1;
  }
}

std::size_t FakeUhidKernel::eventSize() {
  return sizeof(uhid_event);
}

std::optional<FakeUhidKernel::Event> FakeUhidKernel::next(std::chrono::milliseconds timeout) {
  pollfd fd{kernelEnd_, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both end as nothing.
  if (kernelEnd_ < 0 || ::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
    return std::nullopt;
  }
  // Room for more than one event, so an oversized record shows as such.
  Bytes buffer(2 * sizeof(uhid_event));
  const ssize_t got = ::recv(kernelEnd_, buffer.data(), buffer.size(), 0);
  // A closed device end reads as 0 bytes; a record under 4 bytes has no complete type and is
  // dropped the same way.
  if (got < static_cast<ssize_t>(sizeof(std::uint32_t))) {
    return std::nullopt;
  }
  uhid_event raw{};
  // A short record leaves the rest of raw zero, and a long one is cut here while event.size still
  // tells the received length.
  std::memcpy(&raw, buffer.data(), std::min(sizeof raw, static_cast<std::size_t>(got)));

  Event event;
  event.type = raw.type;
  event.size = static_cast<std::size_t>(got);
  switch (raw.type) {
    case UHID_CREATE2: {
      const uhid_create2_req& create = raw.u.create2;
      // The name may fill its field without a terminating zero, so the search stops at the field's
      // size.
      event.name.assign(reinterpret_cast<const char*>(create.name),
                        strnlen(reinterpret_cast<const char*>(create.name), sizeof create.name));
      event.bus = create.bus;
      event.vendor = create.vendor;
      event.product = create.product;
      event.descriptor.assign(create.rd_data,
                              create.rd_data + std::min<std::size_t>(create.rd_size, sizeof create.rd_data));
      break;
    }
    case UHID_INPUT2:
      // The size comes from the device, so it is capped before it bounds the copy: 5000 would
      // yield 4096 bytes.
      event.data.assign(raw.u.input2.data,
                        raw.u.input2.data + std::min<std::size_t>(raw.u.input2.size, UHID_DATA_MAX));
      break;
    case UHID_GET_REPORT_REPLY:
      event.id = raw.u.get_report_reply.id;
      event.err = raw.u.get_report_reply.err;
      event.data.assign(
          raw.u.get_report_reply.data,
          raw.u.get_report_reply.data + std::min<std::size_t>(raw.u.get_report_reply.size, UHID_DATA_MAX));
      break;
    case UHID_SET_REPORT_REPLY:
      event.id = raw.u.set_report_reply.id;
      event.err = raw.u.set_report_reply.err;
      break;
    default:
      break;
  }
  return event;
}

bool FakeUhidKernel::sendRaw(ByteView record) {
  // MSG_NOSIGNAL turns a write to a closed device end into a false return; otherwise SIGPIPE would
  // end the test program.
  return kernelEnd_ >= 0 && ::send(kernelEnd_, record.data(), record.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(record.size());
}

namespace {
// The view borrows event, which must outlive the send, and covers the full struct however short
// the payload.
ByteView whole(const uhid_event& event) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(&event), sizeof event);
}
}  // namespace

bool FakeUhidKernel::sendGetReport(std::uint32_t id, std::uint8_t reportNumber, std::uint8_t reportType) {
  uhid_event event{};
  event.type = UHID_GET_REPORT;
  event.u.get_report.id = id;
  event.u.get_report.rnum = reportNumber;
  event.u.get_report.rtype = reportType;
  return sendRaw(whole(event));
}

bool FakeUhidKernel::sendSetReport(std::uint32_t id, std::uint8_t reportNumber, std::uint8_t reportType,
                                   ByteView data) {
  uhid_event event{};
  event.type = UHID_SET_REPORT;
  event.u.set_report.id = id;
  event.u.set_report.rnum = reportNumber;
  event.u.set_report.rtype = reportType;
  event.u.set_report.size = static_cast<__u16>(data.size());
  // Only the copy is capped: 5000 bytes of data put 4096 in the event, while its size field says
  // 5000.
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), UHID_DATA_MAX), event.u.set_report.data);
  return sendRaw(whole(event));
}

bool FakeUhidKernel::sendOutput(ByteView data, std::uint8_t reportType) {
  uhid_event event{};
  event.type = UHID_OUTPUT;
  event.u.output.size = static_cast<__u16>(data.size());
  event.u.output.rtype = reportType;
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), UHID_DATA_MAX), event.u.output.data);
  return sendRaw(whole(event));
}

bool FakeUhidKernel::sendPlain(std::uint32_t type) {
  uhid_event event{};
  // The payload stays zero, so a start event carries no dev_flags.
  event.type = type;
  return sendRaw(whole(event));
}

}  // namespace quillmote
