#pragma once
// The key recorder fixture (a stand-in Resolve) for one test: started, waited for until its window is up, and
// stopped with the test.

#include "platform/linux/desktop/x11_connection.hpp"
#include "recording_fixture.hpp"

namespace quillmote::testing {

class Recorder : public RecordingFixture {
 public:
  explicit Recorder(std::vector<std::string> options = {})
      : RecordingFixture(KEY_RECORDER, "keys", std::move(options)) {
    EXPECT_TRUE(waitUntil([&] {
      auto connection = x11::Connection::open();
      return connection && !connection->windowsOf(pid()).empty();
    })) << "the key recorder's window did not appear";
  }
};

}  // namespace quillmote::testing
