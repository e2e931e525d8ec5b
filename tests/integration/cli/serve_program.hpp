#pragma once
// `quillmote serve` started in the background on a port free a moment ago, for the tests that talk to it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace quillmote::testing {

// A port that nothing listened on a moment ago; serve may still lose it to a race, so callers retry.
std::uint16_t freePort();

struct Serving {
  std::unique_ptr<Background> program;  // null when serve never became ready
  std::uint16_t port = 0;
  std::vector<std::string> tries;  // what each try printed, up to "Ready to pair" or its end
};

// serve --port P and then arguments, its standard error to errFile when one is named. Tried up to five
// times, each on another free port, until it says "Ready to pair".
Serving startServe(const std::vector<std::string>& arguments, const std::string& errFile = {});

}  // namespace quillmote::testing
