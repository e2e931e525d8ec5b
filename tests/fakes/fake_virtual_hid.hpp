#pragma once
// A VirtualHid that records the devices it is asked for and lets a test act as the host. Thread-safe: the
// code under test may use it from one thread while the test inspects it or sends requests from another.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual_hid.hpp"

namespace quillmote {

// What happened to one device, kept after the device itself is gone.
struct FakeHidDeviceRecord {
  VirtualHidProperties properties;
  bool activated = false;
  bool released = false;
  std::vector<Bytes> reports;
  std::vector<std::chrono::steady_clock::time_point> reportTimes;
  std::chrono::steady_clock::time_point activatedAt;
};

class FakeVirtualHid final : public VirtualHid {
 public:
  void setMayCreate(bool may) {
    std::lock_guard lock(state_->mutex);
    state_->mayCreate = may;
  }
  void setRefuseDevices(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuse = refuse;
  }
  // The dispatch with this index (0-based, counted per device) and every later one fail with error.
  void failDispatchFrom(int index, std::string error) {
    std::lock_guard lock(state_->mutex);
    state_->failFrom = index;
    state_->failError = std::move(error);
  }

  bool mayCreateDevices() override {
    std::lock_guard lock(state_->mutex);
    ++state_->mayCreateCalls;
    return state_->mayCreate;
  }

  std::unique_ptr<VirtualHidDevice> createDevice(const VirtualHidProperties& properties) override {
    std::lock_guard lock(state_->mutex);
    ++state_->createCalls;
    if (state_->refuse) {
      return nullptr;
    }
    FakeHidDeviceRecord record;
    record.properties = properties;
    state_->records.push_back(std::move(record));
    state_->delegates.emplace_back();
    return std::make_unique<Device>(state_, state_->records.size() - 1);
  }

  int createCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->createCalls;
  }
  int mayCreateCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->mayCreateCalls;
  }
  std::vector<FakeHidDeviceRecord> records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
  }

  // Waits until device `index` is activated; false on timeout.
  bool waitActivated(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, timeout, [&] { return index < state_->records.size() && state_->records[index].activated; });
  }

  // Acts as the host: runs request against the device's delegate while the device is alive and active.
  // False when it is not (the device may already be released).
  bool withDelegate(std::size_t index, const std::function<void(VirtualHidDelegate&)>& request) {
    std::lock_guard lock(state_->mutex);
    if (index >= state_->delegates.size() || !state_->delegates[index] || state_->records[index].released) {
      return false;
    }
    request(*state_->delegates[index]);
    return true;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool mayCreate = true;
    bool refuse = false;
    std::optional<int> failFrom;
    std::string failError;
    int createCalls = 0;
    int mayCreateCalls = 0;
    std::vector<FakeHidDeviceRecord> records;
    std::vector<std::unique_ptr<VirtualHidDelegate>> delegates;
  };

  class Device final : public VirtualHidDevice {
   public:
    Device(std::shared_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}
    ~Device() override {
      std::lock_guard lock(state_->mutex);
      state_->records[index_].released = true;
      state_->delegates[index_].reset();
      state_->changed.notify_all();
    }
    void activate(std::unique_ptr<VirtualHidDelegate> delegate) override {
      std::lock_guard lock(state_->mutex);
      FakeHidDeviceRecord& record = state_->records[index_];
      if (record.activated) {
        return;
      }
      record.activated = true;
      record.activatedAt = std::chrono::steady_clock::now();
      state_->delegates[index_] = std::move(delegate);
      state_->changed.notify_all();
    }
    HidDispatchOutcome dispatchInputReport(ByteView report) override {
      std::lock_guard lock(state_->mutex);
      FakeHidDeviceRecord& record = state_->records[index_];
      const int attempt = static_cast<int>(record.reports.size()) + failedAttempts_;
      if (state_->failFrom && attempt >= *state_->failFrom) {
        ++failedAttempts_;
        return {false, state_->failError};
      }
      record.reports.emplace_back(report.begin(), report.end());
      record.reportTimes.push_back(std::chrono::steady_clock::now());
      return {true, {}};
    }

   private:
    std::shared_ptr<State> state_;
    std::size_t index_;
    int failedAttempts_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmote
