#pragma once
// The key recorder fixture (a stand-in Resolve) for one test: started, waited for until its window is up, and
// stopped with the test.

#include "platform/linux/x11_connection.hpp"
#include "platform/resolve_apps.hpp"
#include "session_helpers.hpp"

namespace quillmote::testing {

class Recorder {
 public:
  explicit Recorder(std::vector<std::string> options = {})
      : record_(dir_.path() / "keys"), process_(KEY_RECORDER, withRecord(std::move(options))) {
    EXPECT_TRUE(waitUntil([&] {
      auto connection = x11::Connection::open();
      return connection && !connection->windowsOf(process_.pid()).empty();
    })) << "the key recorder's window did not appear";
  }
  [[nodiscard]] ResolveApp app() const { return {process_.pid()}; }
  [[nodiscard]] std::vector<std::string> lines() const { return readLines(record_); }
  // Waits for at least count lines and returns all there are.
  [[nodiscard]] std::vector<std::string> waitForLines(std::size_t count) const {
    (void)waitUntil([&] { return lines().size() >= count; });
    return lines();
  }

 private:
  std::vector<std::string> withRecord(std::vector<std::string> options) const {
    options.insert(options.begin(), record_.string());
    return options;
  }
  ScratchDir dir_;
  fs::path record_;
  ChildProcess process_;
};

}  // namespace quillmote::testing
