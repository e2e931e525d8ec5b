// One uhid channel per device: creation, input reports and destruction are written to it; a reader thread
// answers the kernel's get-report and set-report requests and hands output reports to the delegate.
#include "platform/linux/linked/uhid_virtual_hid.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/uhid/uhid_event_parser.hpp"
#include "wire/system_call_error.hpp"

namespace quillmote {
namespace {

std::string deviceName(const VirtualHidProperties& properties) {
  if (properties.manufacturer && !properties.manufacturer->empty()) {
    return *properties.manufacturer + " " + properties.product;
  }
  return properties.product;
}

// No error when the whole event was written, otherwise the failure.
std::error_code writeWhole(int channel, bool isSocket, const uhid_event& event) {
  const ssize_t written = retryInterrupted([&] {
    // A socket in place of the device node must not raise SIGPIPE when its other end has gone.
    return isSocket ? ::send(channel, &event, sizeof event, MSG_NOSIGNAL)
                    : ::write(channel, &event, sizeof event);
  });
  if (written < 0) {
    return lastSystemError();
  }
  return static_cast<std::size_t>(written) == sizeof event ? std::error_code()
                                                           : std::error_code(EIO, std::system_category());
}

class UhidDevice final : public VirtualHidDevice {
 public:
  // Takes ownership of channel; null (with channel closed) when the kernel refuses the device.
  static std::unique_ptr<UhidDevice> create(int channel, const VirtualHidProperties& properties);

  UhidDevice(int channel, int stopEvent, bool isSocket, std::size_t getReportSize)
      : channel_(channel), stopEvent_(stopEvent), isSocket_(isSocket), getReportSize_(getReportSize) {}
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;
  ~UhidDevice() override;

  void activate(std::unique_ptr<VirtualHidDelegate> delegate) override;
  HidDispatchOutcome dispatchInputReport(ByteView report) override;

 private:
  // Serialised writeWhole on this device's channel.
  std::error_code writeEvent(const uhid_event& event);
  void readEvents();
  void answer(const UhidRequest& request);
  VirtualHidDelegate* delegate();

  const int channel_;
  const int stopEvent_;
  const bool isSocket_;
  const std::size_t getReportSize_;
  std::mutex writeMutex_;  // the reader's replies and the caller's reports share the channel
  std::mutex delegateMutex_;
  std::unique_ptr<VirtualHidDelegate> delegate_;  // set once; destroyed only after the reader has stopped
  std::thread reader_;
};

std::unique_ptr<UhidDevice> UhidDevice::create(int channel, const VirtualHidProperties& properties) {
  if (properties.descriptor.empty() || properties.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
    ::close(channel);
    return nullptr;
  }
  struct stat info {};
  const bool isSocket = ::fstat(channel, &info) == 0 && S_ISSOCK(info.st_mode);

  uhid_event event{};
  event.type = UHID_CREATE2;
  uhid_create2_req& create = event.u.create2;
  const std::string name = deviceName(properties);
  std::memcpy(create.name, name.data(), std::min(name.size(), sizeof create.name - 1));
  create.rd_size = static_cast<__u16>(properties.descriptor.size());
  create.bus = properties.transport == HidTransport::usb ? BUS_USB : BUS_VIRTUAL;
  create.vendor = properties.vendorId;
  create.product = properties.productId;
  std::memcpy(create.rd_data, properties.descriptor.data(), properties.descriptor.size());
  const int stopEvent = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent < 0 || writeWhole(channel, isSocket, event)) {
    // No device exists yet, so there is nothing to destroy.
    if (stopEvent >= 0) {
      ::close(stopEvent);
    }
    ::close(channel);
    return nullptr;
  }

  // The kernel states no size for a get-report: answer with the largest input report the device declares.
  const std::size_t getReportSize =
      std::min<std::size_t>(largestInputReportSize(properties.descriptor), UHID_DATA_MAX);
  auto device = std::make_unique<UhidDevice>(channel, stopEvent, isSocket, getReportSize);
  try {
    device->reader_ = std::thread([raw = device.get()] { raw->readEvents(); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor removes the device again
  }
  return device;
}

UhidDevice::~UhidDevice() {
  uhid_event event{};
  event.type = UHID_DESTROY;
  (void)writeEvent(event);
  const std::uint64_t one = 1;
  (void)!::write(stopEvent_, &one, sizeof one);
  if (reader_.joinable()) {
    reader_.join();
  }
  ::close(channel_);
  ::close(stopEvent_);
}

void UhidDevice::activate(std::unique_ptr<VirtualHidDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  if (!delegate_) {
    delegate_ = std::move(delegate);
  }
}

HidDispatchOutcome UhidDevice::dispatchInputReport(ByteView report) {
  if (report.size() > UHID_DATA_MAX) {
    return {false, std::error_code(EMSGSIZE, std::system_category()).message()};
  }
  uhid_event event{};
  event.type = UHID_INPUT2;
  event.u.input2.size = static_cast<__u16>(report.size());
  std::copy(report.begin(), report.end(), event.u.input2.data);
  if (const std::error_code error = writeEvent(event)) {
    return {false, error.message()};
  }
  return {true, {}};
}

std::error_code UhidDevice::writeEvent(const uhid_event& event) {
  std::lock_guard lock(writeMutex_);
  return writeWhole(channel_, isSocket_, event);
}

VirtualHidDelegate* UhidDevice::delegate() {
  std::lock_guard lock(delegateMutex_);
  return delegate_.get();
}

void UhidDevice::readEvents() {
  Bytes buffer(sizeof(uhid_event));
  pollfd fds[2] = {{channel_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
  for (;;) {
    if (retryInterrupted([&] { return ::poll(fds, 2, -1); }) < 0) {
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return;
      }
      continue;
    }
    const ssize_t got = retryInterrupted([&] { return ::read(channel_, buffer.data(), buffer.size()); });
    if (got < 0 && errno == EAGAIN) {
      continue;
    }
    if (got <= 0) {
      return;  // the kernel side is gone
    }
    answer(parseUhidEvent(ByteView(buffer.data(), static_cast<std::size_t>(got))));
  }
}

void UhidDevice::answer(const UhidRequest& request) {
  VirtualHidDelegate* const target = request.malformed ? nullptr : delegate();
  switch (request.kind) {
    case UhidRequestKind::ignored:
      return;
    case UhidRequestKind::getReport: {
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = request.id;
      reply.u.get_report_reply.err = EIO;
      if (target != nullptr) {
        try {
          const Bytes report = target->getReportRequest(request.type, request.reportNumber, getReportSize_);
          const std::size_t size = std::min<std::size_t>(report.size(), UHID_DATA_MAX);
          std::copy_n(report.begin(), size, reply.u.get_report_reply.data);
          reply.u.get_report_reply.size = static_cast<__u16>(size);
          reply.u.get_report_reply.err = 0;
        } catch (...) {
          // Answered with the error below: the kernel must never be left waiting.
        }
      }
      (void)writeEvent(reply);
      return;
    }
    case UhidRequestKind::setReport: {
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = request.id;
      reply.u.set_report_reply.err = EIO;
      if (target != nullptr) {
        try {
          target->setReportRequest(request.type, request.reportNumber, request.data);
          reply.u.set_report_reply.err = 0;
        } catch (...) {
          // Answered with the error above: the kernel must never be left waiting.
        }
      }
      (void)writeEvent(reply);
      return;
    }
    case UhidRequestKind::output:
      if (target != nullptr) {
        try {
          target->setReportRequest(request.type, std::nullopt, request.data);
        } catch (...) {
          // An output report has no answer; one the target refuses is dropped.
        }
      }
      return;
  }
}

}  // namespace

UhidVirtualHid::UhidVirtualHid(std::string devicePath)
    : openChannel_([path = std::move(devicePath)] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }) {}

UhidVirtualHid::UhidVirtualHid(std::function<int()> openChannel) : openChannel_(std::move(openChannel)) {}

bool UhidVirtualHid::mayCreateDevices() {
  const int channel = openChannel_();
  if (channel < 0) {
    return false;
  }
  ::close(channel);
  return true;
}

std::unique_ptr<VirtualHidDevice> UhidVirtualHid::createDevice(const VirtualHidProperties& properties) {
  const int channel = openChannel_();
  if (channel < 0) {
    return nullptr;
  }
  return UhidDevice::create(channel, properties);
}

}  // namespace quillmote
