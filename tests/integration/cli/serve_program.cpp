// See serve_program.hpp.
#include "serve_program.hpp"

#include <chrono>

#include "tests/unit/net/loopback.hpp"

namespace quillmote::testing {

// Starts serve on a port just probed as free, and tries again on a newly probed one, up to five
// times, until it reports ready.
std::uint16_t freePort() {
  RawServer probe;
  return probe.port();
}

Serving startServe(const std::vector<std::string>& arguments, const std::string& errFile) {
  Serving serving;
  for (int attempt = 0; attempt < 5; ++attempt) {
    serving.port = freePort();
    std::vector<std::string> args{"serve", "--port", std::to_string(serving.port)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Owned by the loop body, so a try that never became ready is killed and reaped before the
    // next begins.
    auto started = std::make_unique<Background>(args, errFile);
    serving.tries.push_back(started->outputUntil("Ready to pair\n", std::chrono::seconds(20)));
    if (serving.tries.back().ends_with("Ready to pair\n")) {
      serving.program = std::move(started);
      return serving;
    }
  }
  return serving;
}

}  // namespace quillmote::testing
