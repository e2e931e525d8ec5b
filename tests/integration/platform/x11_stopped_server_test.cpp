// An X server that stands still past a request's deadline (SIGSTOP, then SIGCONT): the key that waited for
// it is never sent, so Resolve does not get it once the server goes on; the tablet was told the companion
// closed the connection by then.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "key_recorder.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "private_x_server.hpp"
#include "session_helpers.hpp"
#include "tests/integration/platform/mac_key.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

TEST(X11KeyPoster, AKeyThatWaitedOnAStoppedServerPastItsDeadlineNeverLands) {
  PrivateServer server;
  ASSERT_FALSE(server.display().empty());
  const DisplayOverride toPrivate(server.display());
  const Recorder recorder;  // on the private server
  X11KeyPoster poster;
  // The connection is open and its keyboard map read: what is left to wait for is the look-up's round trips.
  ASSERT_EQ(poster.post(recorder.app(), macKey(37, 0), noDeadline), KeyPostOutcome::posted);
  ASSERT_EQ(recorder.waitForLines(2), (std::vector<std::string>{"press l 0", "release l 0"}));

  for (const unsigned presses : {1U, 4U}) {
    SCOPED_TRACE(presses == 1 ? "one key" : "a burst");
    server.stop();
    const Deadline deadline = std::chrono::steady_clock::now() + 500ms;
    auto late = std::async(std::launch::async, [&] {
      return poster.postRepeated(recorder.app(), macKey(11, 0), presses, deadline);  // "b"
    });
    EXPECT_EQ(late.wait_for(1500ms), std::future_status::timeout) << "the poster did not wait for the server";
    server.resume();
    EXPECT_EQ(late.get(), KeyPostOutcome::tooLate);
  }
  // The next key in time lands, and is the only one since the first.
  EXPECT_EQ(poster.post(recorder.app(), macKey(46, maskShift), std::chrono::steady_clock::now() + 5s),
            KeyPostOutcome::posted);
  EXPECT_EQ(recorder.waitForLines(4),
            (std::vector<std::string>{"press l 0", "release l 0", "press m 1", "release m 1"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.waitForLines(4).size(), 4U);
}

}  // namespace
}  // namespace quillmote
