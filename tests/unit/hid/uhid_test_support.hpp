#pragma once
// Test helpers for the uhid device code: fake kernels handed out one per opened channel, a delegate that
// records the host's requests, and a pipe-backed stream whose lines a test can wait for.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_uhid_kernel.hpp"
#include "platform/linux/linked/uhid_virtual_hid.hpp"

namespace quillmote {

// Every channel the UhidVirtualHid opens is the device end of a new fake kernel, kept here in order.
class FakeKernels {
 public:
  int open() {
    std::lock_guard lock(mutex_);
    kernels_.push_back(std::make_unique<FakeUhidKernel>());
    return kernels_.back()->takeDeviceEnd();
  }
  FakeUhidKernel& at(std::size_t index) {
    std::lock_guard lock(mutex_);
    return *kernels_.at(index);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return kernels_.size();
  }
  UhidVirtualHid hid() {
    return UhidVirtualHid(std::function<int()>([this] { return open(); }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<FakeUhidKernel>> kernels_;
};

struct RecordedRequest {
  bool get = false;
  HidReportType type = HidReportType::output;
  std::optional<std::uint8_t> id;
  Bytes data;
  std::size_t maxSize = 0;
};

// Records each request; answers get-reports with `answer`. Calls come from the device's reader thread.
class RecordingDelegate final : public VirtualHidDelegate {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    Bytes answer;
  };
  explicit RecordingDelegate(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  void setReportRequest(HidReportType type, std::optional<std::uint8_t> id, ByteView data) override {
    std::lock_guard lock(log_->mutex);
    log_->requests.push_back({false, type, id, Bytes(data.begin(), data.end()), 0});
  }
  Bytes getReportRequest(HidReportType type, std::optional<std::uint8_t> id, std::size_t maxSize) override {
    std::lock_guard lock(log_->mutex);
    log_->requests.push_back({true, type, id, {}, maxSize});
    return log_->answer;
  }

 private:
  std::shared_ptr<Log> log_;
};

// A stream written by the code under test whose lines the test reads as they arrive.
class PipeLines {
 public:
  PipeLines() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      readEnd_ = ends[0];
      file_ = ::fdopen(ends[1], "w");
    }
  }
  ~PipeLines() {
    closeWriter();
    if (readEnd_ >= 0) {
      ::close(readEnd_);
    }
  }
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;

  std::FILE* file() const { return file_; }
  void closeWriter() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }

  // The next whole line (without its line feed); nothing on timeout or at the end of the stream.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{readEnd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t got = ::read(readEnd_, chunk, sizeof chunk);
      if (got <= 0) {
        return std::nullopt;
      }
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Every remaining line once the writer is closed.
  std::vector<std::string> rest() {
    closeWriter();
    std::vector<std::string> lines;
    while (auto line = next()) {
      lines.push_back(*line);
    }
    return lines;
  }

 private:
  int readEnd_ = -1;
  std::FILE* file_ = nullptr;
  std::string pending_;
};

}  // namespace quillmote
