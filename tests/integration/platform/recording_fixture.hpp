#pragma once
// A stand-in Resolve that writes what it receives, one line each, to a file of its own: started with that
// file as its first argument and stopped with the test. The key recorder and the menu app both build on it.

#include "platform/resolve_apps.hpp"
#include "session_helpers.hpp"

namespace quillmote::testing {

class RecordingFixture {
 public:
  RecordingFixture(const std::string& program, const char* recordName, std::vector<std::string> options,
                   const std::vector<std::string>& environment = {})
      : record_(dir_.path() / recordName), process_(program, withRecord(std::move(options)), environment) {}

  [[nodiscard]] ResolveApp app() const { return {process_.pid()}; }
  [[nodiscard]] std::vector<std::string> lines() const { return readLines(record_); }
  // Waits for at least count lines and returns all there are.
  [[nodiscard]] std::vector<std::string> waitForLines(std::size_t count) const {
    (void)waitUntil([&] { return lines().size() >= count; });
    return lines();
  }

 protected:
  [[nodiscard]] pid_t pid() const { return process_.pid(); }

 private:
  std::vector<std::string> withRecord(std::vector<std::string> options) const {
    options.insert(options.begin(), record_.string());
    return options;
  }
  ScratchDir dir_;
  fs::path record_;
  FixtureProcess process_;
};

}  // namespace quillmote::testing
