// What every VirtualHid must do, run against the test fake and the uhid implementation (with a fake kernel),
// so the fake the diagnostics' tests rely on cannot drift from the real thing.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "fakes/fake_uhid_kernel.hpp"
#include "fakes/fake_virtual_hid.hpp"
#include "hid/descriptors.hpp"
#include "uhid_test_support.hpp"

namespace quillmote {
namespace {

class FakeHarness {
 public:
  VirtualHid& subject() { return hid_; }
  void refuse() {
    // The contract asks about permission and creation separately, and the fake has a switch for
    // each.
    hid_.setMayCreate(false);
    hid_.setRefuseDevices(true);
  }
  // The host reads a report from the newest device: the delegate's answer, or nothing when refused.
  std::optional<Bytes> hostGetReport() {
    std::optional<Bytes> answer;
    // The index of the newest device. One must have been created before, or the subtraction wraps
    // around. If the callback is not run, answer stays empty.
    hid_.withDelegate(hid_.records().size() - 1, [&](VirtualHidDelegate& delegate) {
      answer = delegate.getReportRequest(HidReportType::feature, std::nullopt, 11);
    });
    return answer;
  }
  bool hostSetReport(const Bytes& data) {
    return hid_.withDelegate(hid_.records().size() - 1, [&](VirtualHidDelegate& delegate) {
      delegate.setReportRequest(HidReportType::output, std::nullopt, data);
    });
  }

 private:
  FakeVirtualHid hid_;
};

// Plays the host over the fake kernel's channel. A failed send, a missing reply and a reply with
// an error all count as refusal, so the results can be compared with those of FakeHarness.
class UhidHarness {
 public:
  VirtualHid& subject() { return refused_ ? refusing_ : hid_; }
  void refuse() { refused_ = true; }
  std::optional<Bytes> hostGetReport() {
    // The newest channel, not the first: mayCreateDevices() opens one of its own, so after that
    // call the device's channel is at index 1.
    FakeUhidKernel& kernel = kernels_.at(kernels_.count() - 1);
    if (!kernel.sendGetReport(++lastId_, 0, FakeUhidKernel::featureReport)) {
      return std::nullopt;
    }
    const auto reply = replyTo(kernel, FakeUhidKernel::getReportReply);
    return reply && reply->err == 0 ? std::optional<Bytes>(reply->data) : std::nullopt;
  }
  bool hostSetReport(const Bytes& data) {
    FakeUhidKernel& kernel = kernels_.at(kernels_.count() - 1);
    if (!kernel.sendSetReport(++lastId_, 0, FakeUhidKernel::outputReport, data)) {
      return false;
    }
    const auto reply = replyTo(kernel, FakeUhidKernel::setReportReply);
    return reply && reply->err == 0;
  }

 private:
  // Drops events until the reply to the latest request turns up. The create request and any input
  // reports wait unread in the same channel, so the next event need not be the reply.
  std::optional<FakeUhidKernel::Event> replyTo(FakeUhidKernel& kernel, std::uint32_t type) {
    while (auto event = kernel.next()) {
      if (event->type == type && event->id == lastId_) {
        return event;
      }
    }
    return std::nullopt;
  }

  // Declared before hid_, which is initialised from it and, as members are destroyed in reverse
  // order, is gone before the kernels are.
  FakeKernels kernels_;
  UhidVirtualHid hid_ = kernels_.hid();
  UhidVirtualHid refusing_{std::function<int()>([] {
    errno = ENOENT;
    return -1;
  })};
  bool refused_ = false;
  std::uint32_t lastId_ = 0;
};

template <typename Harness>
class VirtualHidContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(VirtualHidContract);

TYPED_TEST_P(VirtualHidContract, RefusingSystemGivesNoPermissionAndNoDevice) {
  this->harness_.refuse();
  EXPECT_FALSE(this->harness_.subject().mayCreateDevices());
  EXPECT_EQ(this->harness_.subject().createDevice(rippleProperties()), nullptr);
}

TYPED_TEST_P(VirtualHidContract, HostRequestsReachTheDelegateOnlyOnceActivated) {
  EXPECT_TRUE(this->harness_.subject().mayCreateDevices());
  auto device = this->harness_.subject().createDevice(rippleProperties());
  ASSERT_NE(device, nullptr);
  // Refused on both sides, though for different reasons: the fake runs no callback, while uhid
  // answers with an error.
  EXPECT_FALSE(this->harness_.hostGetReport().has_value());
  EXPECT_FALSE(this->harness_.hostSetReport({0x01}));

  auto log = std::make_shared<RecordingDelegate::Log>();
  log->answer = {0x01, 0x02, 0x03};
  device->activate(std::make_unique<RecordingDelegate>(log));
  EXPECT_EQ(this->harness_.hostGetReport(), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_TRUE(this->harness_.hostSetReport({0x0A, 0xFF, 0x00}));
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->requests.size(), 2u);
    EXPECT_TRUE(log->requests[0].get);
    EXPECT_EQ(log->requests[0].maxSize, 11u);
    EXPECT_EQ(log->requests[1].data, (Bytes{0x0A, 0xFF, 0x00}));
  }

  EXPECT_TRUE(device->dispatchInputReport(Bytes(11, 0x00)).sent);
  device.reset();
  // With the device released, the fake must not reach the old delegate and the uhid channel must
  // bring no successful reply.
  EXPECT_FALSE(this->harness_.hostGetReport().has_value());
}

// Each TYPED_TEST_P above has to be listed here by name; a new contract test must be added to the
// list to run against both implementations.
REGISTER_TYPED_TEST_SUITE_P(VirtualHidContract, RefusingSystemGivesNoPermissionAndNoDevice,
                            HostRequestsReachTheDelegateOnlyOnceActivated);
using Implementations = ::testing::Types<FakeHarness, UhidHarness>;
INSTANTIATE_TYPED_TEST_SUITE_P(Both, VirtualHidContract, Implementations);

}  // namespace
}  // namespace quillmote
