#pragma once
// The kernel's end of a uhid channel, for tests: one end of a socketpair(AF_UNIX, SOCK_SEQPACKET) that a
// UhidVirtualHid device takes as its /dev/uhid, while the test reads the device's events and sends the
// kernel's. Use from one test thread; the device may run on others.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "wire/bytes.hpp"

namespace quillmote {

class FakeUhidKernel {
 public:
  // The event and report types of linux/uhid.h, kept out of this header.
  static constexpr std::uint32_t destroy = 1;
  static constexpr std::uint32_t start = 2;
  static constexpr std::uint32_t stop = 3;
  static constexpr std::uint32_t open = 4;
  static constexpr std::uint32_t close = 5;
  static constexpr std::uint32_t output = 6;
  static constexpr std::uint32_t getReport = 9;
  static constexpr std::uint32_t getReportReply = 10;
  static constexpr std::uint32_t create2 = 11;
  static constexpr std::uint32_t input2 = 12;
  static constexpr std::uint32_t setReport = 13;
  static constexpr std::uint32_t setReportReply = 14;
  static constexpr std::uint8_t featureReport = 0;
  static constexpr std::uint8_t outputReport = 1;
  static constexpr std::uint8_t inputReport = 2;

  // One event the device wrote, with the fields of its type filled in.
  struct Event {
    std::uint32_t type = 0;
    std::size_t size = 0;  // bytes in the record as written
    // create2
    std::string name;
    std::uint16_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    Bytes descriptor;
    // input2 and get-report reply: the report; both replies: id and err
    Bytes data;
    std::uint32_t id = 0;
    std::uint16_t err = 0;
  };

  FakeUhidKernel();
  ~FakeUhidKernel();
  FakeUhidKernel(const FakeUhidKernel&) = delete;
  FakeUhidKernel& operator=(const FakeUhidKernel&) = delete;

  // The end the device uses; the caller (the device) owns it. -1 after the first call.
  int takeDeviceEnd();

  // Closes the kernel's end: from then on the device's writes fail and its reader sees the end of the
  // channel.
  void closeKernelEnd();

  // The next event the device wrote; nothing when none comes within timeout or the device's end is closed.
  std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The kernel's events; false when the send fails.
  bool sendGetReport(std::uint32_t id, std::uint8_t reportNumber, std::uint8_t reportType);
  bool sendSetReport(std::uint32_t id, std::uint8_t reportNumber, std::uint8_t reportType, ByteView data);
  bool sendOutput(ByteView data, std::uint8_t reportType = outputReport);
  bool sendPlain(std::uint32_t type);  // start, stop, open, close: no payload needed
  bool sendRaw(ByteView record);

  static std::size_t eventSize();  // sizeof(struct uhid_event)

 private:
  int kernelEnd_ = -1;
  int deviceEnd_ = -1;
};

}  // namespace quillmote
