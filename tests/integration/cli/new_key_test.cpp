// A new pairing key against the real keyring of the session: `pair --new-key` replaces the stored key, and a
// serve that was already running refuses the old key from its next connection and takes the new one without
// a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "run_program.hpp"
#include "serve_program.hpp"
#include "tests/unit/net/loopback.hpp"

namespace quillmote::testing {
namespace {

using namespace std::chrono_literals;

const std::string refusedReply = "{\"ok\":false,\"message\":\"This command is unavailable.\"}\n";

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(CliNewKey, RunningServeRefusesTheOldKeyAtOnceAndTakesTheNewOne) {
  const Finished first = runQuillmote({"pair", "--host", "127.0.0.1"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string oldUrl = firstLine(first.out);

  const Serving serve = startServe({});
  const std::string port = std::to_string(serve.port);
  ASSERT_TRUE(serve.program) << "serve never became ready";
  const Finished before = runQuillmote({"send", "--port", port, oldUrl, "dance"});
  ASSERT_EQ(before.out, refusedReply) << before.err;

  const Finished replaced = runQuillmote({"pair", "--new-key", "--host", "127.0.0.1"});
  const auto replacedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  const std::string newUrl = firstLine(replaced.out);
  ASSERT_NE(newUrl, oldUrl);
  EXPECT_EQ(firstLine(runQuillmote({"pair", "--host", "127.0.0.1"}).out), newUrl) << "not stored";

  // The old key gets no reply (status 3) once serve has read the keyring again; each try is a new connection.
  std::chrono::steady_clock::duration refusedAfter{};
  for (;;) {
    const Finished old = runQuillmote({"send", "--port", port, oldUrl, "dance"});
    refusedAfter = std::chrono::steady_clock::now() - replacedAt;
    if (old.status == 3 || refusedAfter > 10s) break;
    std::this_thread::sleep_for(20ms);
  }
  std::printf("old key refused %.0f ms after pair --new-key returned\n",
              std::chrono::duration<double, std::milli>(refusedAfter).count());
  EXPECT_LT(refusedAfter, 1s);

  const Finished fresh = runQuillmote({"send", "--port", port, newUrl, "dance"});
  EXPECT_EQ(fresh.out, refusedReply) << fresh.err;
  EXPECT_EQ(fresh.status, 1);
  serve.program->signal(SIGTERM);
  EXPECT_EQ(serve.program->wait(), 0);
}

}  // namespace
}  // namespace quillmote::testing
