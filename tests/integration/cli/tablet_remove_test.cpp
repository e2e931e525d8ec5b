// Cutting one tablet off against the real keyring of the session: a serve that is already running refuses a
// tablet removed by `quillmote tablets remove` from its next connection on, even though that tablet was the
// last to open from the address, while another tablet keeps working through the change, every exchange of
// its answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "run_program.hpp"
#include "serve_program.hpp"

namespace quillmote::testing {
namespace {

using namespace std::chrono_literals;

const std::string refusedReply = "{\"ok\":false,\"message\":\"This command is unavailable.\"}\n";

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(CliTabletRemove, RunningServeRefusesTheRemovedTabletAndTheOtherKeepsWorking) {
  const Finished studio = runQuillmote({"pair", "--add", "Studio iPad", "--host", "127.0.0.1"});
  ASSERT_EQ(studio.status, 0) << studio.err;
  const Finished edit = runQuillmote({"pair", "--add", "Edit Bay", "--host", "127.0.0.1"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  const std::string studioUrl = firstLine(studio.out);
  const std::string editUrl = firstLine(edit.out);
  ASSERT_NE(studioUrl, editUrl);

  const Serving serve = startServe({});
  ASSERT_TRUE(serve.program) << "serve never became ready";
  const std::string port = std::to_string(serve.port);
  ASSERT_EQ(runQuillmote({"send", "--port", port, editUrl, "dance"}).out, refusedReply);
  // The last to open from 127.0.0.1: its key is tried first there from now on.
  ASSERT_EQ(runQuillmote({"send", "--port", port, studioUrl, "dance"}).out, refusedReply);

  std::atomic<bool> going{true};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::thread other([&] {
    while (going) {
      const Finished sent = runQuillmote({"send", "--port", port, editUrl, "dance"});
      ++(sent.out == refusedReply ? answered : failed);
    }
  });

  const Finished removed = runQuillmote({"tablets", "remove", "Studio iPad"});
  const auto removedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(removed.status, 0) << removed.err;
  std::chrono::steady_clock::duration refusedAfter{};
  for (;;) {
    const Finished gone = runQuillmote({"send", "--port", port, studioUrl, "dance"});
    refusedAfter = std::chrono::steady_clock::now() - removedAt;
    if (gone.status == 3 || refusedAfter > 10s) break;
    std::this_thread::sleep_for(20ms);
  }
  std::printf("removed tablet refused %.0f ms after tablets remove returned\n",
              std::chrono::duration<double, std::milli>(refusedAfter).count());
  EXPECT_LT(refusedAfter, 1s);
  std::this_thread::sleep_for(300ms);  // the other tablet's exchanges after the change, too
  going = false;
  other.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(failed.load(), 0);

  const Finished listed = runQuillmote({"tablets"});
  EXPECT_EQ(listed.out.find("Studio iPad"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Edit Bay"), std::string::npos) << listed.out;
  serve.program->signal(SIGTERM);
  EXPECT_EQ(serve.program->wait(), 0);
}

}  // namespace
}  // namespace quillmote::testing
