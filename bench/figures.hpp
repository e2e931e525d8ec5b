#pragma once
// What the benchmarks of a user's wait share: the quantiles of a set of timings, and the machine they ran on.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quillmote::bench {

struct Figures {
  double p50, p90, p99, max;
};

inline Figures figuresOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.9), at(0.99), ms.back()};
}

// One line: the hardware threads and the processor's model name.
inline void printMachine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model = "?";
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("model name")) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::printf("machine: %ld hardware threads, %s\n", sysconf(_SC_NPROCESSORS_ONLN), model.c_str());
}

}  // namespace quillmote::bench
