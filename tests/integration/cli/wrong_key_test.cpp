// serve and a tablet holding another key: the tablet still hears nothing, standard error names its address
// once per 10 s, standard output keeps its status lines alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "serve_program.hpp"
#include "tests/unit/net/loopback.hpp"

namespace quillmote::testing {
namespace {

using namespace std::chrono_literals;

// Runs serve with one key and sends it requests sealed under another, then under its own. The
// refused sends must end with status 3 and no output, while the good one is answered. Serve is
// then stopped, and the lines it wrote to its error file are compared with one expected line per
// address.
const std::string servedKey = std::string(43, 'A') + "=";
const std::string otherKey = std::string(43, 'E') + "=";

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(CliWrongKey, ServeNamesEachAddressOnceOnStandardErrorAndTellsTheTabletNothing) {
  TempDir dir;
  const std::string keyFile = dir.write("key", servedKey + "\n");
  const std::string errFile = dir.path() + "/serve.err";
  const Serving serve = startServe({"--key-file", keyFile}, errFile);
  const std::string port = std::to_string(serve.port);
  ASSERT_TRUE(serve.program) << "serve never became ready";

  const auto send = [&port](const std::string& host, const std::string& key) {
    // The key's closing '=' is percent-encoded for the query: 43 characters and %3D stand for the
    // 44 of the key text.
    const std::string url = "quillmote://pair?v=1&host=" + host + "&key=" + key.substr(0, 43) + "%3D";
    return runQuillmote({"send", "--port", port, url, "dance"});
  };
  // Three refusals from one address must give a single line; ::1 comes last, which fixes the order
  // expected below.
  std::vector<std::string> hosts = {"127.0.0.1", "127.0.0.1", "127.0.0.1"};
  if (ipv6Loopback()) hosts.push_back("::1");
  for (const auto& host : hosts) {
    const Finished refused = send(host, otherKey);
    EXPECT_EQ(refused.status, 3) << "a request under another key got an answer: " << refused.out;
    EXPECT_EQ(refused.out, "");
  }
  // Serve must still answer its own key after the refusals.
  const Finished served = send("127.0.0.1", servedKey);
  EXPECT_EQ(served.status, 1) << served.err;  // an unknown action: answered, ok false

  serve.program->signal(SIGTERM);
  EXPECT_EQ(serve.program->wait(), 0);
  EXPECT_EQ(serve.program->outputUntil("\n", 1s), "Starting\u2026\nReady to pair\n")
      << "standard output changed";
  // Read only after serve has exited, so no line can still be on its way.
  std::ifstream err(errFile);
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  // The whole list is compared, so a repeated line fails the test as a missing one does.
  std::vector<std::string> expected = {"A tablet at 127.0.0.1 used another pairing key."};
  if (ipv6Loopback()) expected.emplace_back("A tablet at ::1 used another pairing key.");
  EXPECT_EQ(linesWith(said, "pairing key"), expected) << said;
}

}  // namespace
}  // namespace quillmote::testing
