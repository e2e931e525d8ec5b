// What 32 paired tablets cost an exchange against one: two tablets servers (bench/load/tablets_server.cpp,
// the companion's network path and the backend's actor), one with a single tablet and one with 32 whose
// right key is the last in the order, measured in rounds back to back at concurrency 1 and 64, each ratio
// taken within a round and the median of the rounds the verdict. Each client thread keeps its address, so
// after its first exchange the address's last tablet is tried first. Then, at concurrency 1: requests that
// no key opens (the 32 keys all tried), and requests each from an address never seen (the right key tried
// last), against the same with one tablet.
//   quillmote_tablets_bench [--exchanges N] [--rounds N] [--tablets N]
// The servers run half the processors this process may use as shards (at most 8), as serve does with the
// machine's; run it under taskset to bound its load.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "exchanges.hpp"
#include "server_process.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"

namespace {

using namespace quillmote;
using namespace quillmote::bench;

struct Ratios {
  double p50 = 0;
  double rate = 0;
  double cpu = 0;
};

struct Compared {
  Run one;
  Run many;
  Ratios ratios;  // many over one, the median of the rounds
};

// Rounds of the one-tablet server then the many-tablet one, back to back.
Compared compare(const Server& one, const Server& many, int concurrency, int count, int rounds,
                 const Load& load) {
  measure(one, concurrency, std::min(500, count), load);  // warm-up
  measure(many, concurrency, std::min(500, count), load);
  Tally oneTally;
  Tally manyTally;
  std::vector<double> p50s;
  std::vector<double> rates;
  std::vector<double> cpus;
  for (int round = 0; round < rounds; ++round) {
    const Round a = measure(one, concurrency, count / rounds, load, &oneTally);
    const Round b = measure(many, concurrency, count / rounds, load, &manyTally);
    p50s.push_back(b.p50us / a.p50us);
    rates.push_back(b.rate / a.rate);
    cpus.push_back(b.cpuUsPerExchange / a.cpuUsPerExchange);
  }
  return {summarize(oneTally, one, concurrency), summarize(manyTally, many, concurrency),
          Ratios{.p50 = median(p50s), .rate = median(rates), .cpu = median(cpus)}};
}

void print(const char* what, const Compared& c, int tablets) {
  for (const auto* r : {&c.one, &c.many}) {
    std::printf("%-24s %8d %5d %9d %10.0f %9.1f %9.1f %12.1f\n", what, r == &c.one ? 1 : tablets,
                r->concurrency, r->exchanges, r->rate(), r->p50us, r->p99us, r->cpuUsPerExchange);
  }
  std::printf("%-24s ratios %d/1: p50 %.2fx, throughput %.2fx, CPU per exchange %.2fx\n", what, tablets,
              c.ratios.p50, c.ratios.rate, c.ratios.cpu);
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = 20000;
  int rounds = 5;
  int tablets = 32;
  bool unknown = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--exchanges") {
      exchanges = std::atoi(argv[i + 1]);
    } else if (flag == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--tablets") {
      tablets = std::atoi(argv[i + 1]);
    } else {
      unknown = true;
    }
  }
  if (unknown || tablets < 2 || tablets > 32 || exchanges < 100) {
    std::fprintf(stderr, "usage: quillmote_tablets_bench [--exchanges N] [--rounds N] [--tablets 2-32]\n");
    return 2;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const int processors = CPU_COUNT(&allowed);
  const int shards = std::clamp(processors / 2, 1, 8);
  printMachine();
  std::printf("processors this run may use: %d; shards per server: %d\n\n", processors, shards);

  const PairingKey right = Wire::makeKey();
  const PairingKey stranger = Wire::makeKey();
  const std::string benchDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  const auto start = [&](const char* name, int count) {
    Server server{.name = name, .pid = -1, .port = freePort()};
    server.pid = spawnProgram({benchDir + "/quillmote_tablets_server", std::to_string(server.port),
                               std::to_string(count), keyText(right), std::to_string(shards)},
                              -1);
    waitForPort(server.port);
    return server;
  };
  const Server one = start("one", 1);
  const Server many = start("many", tablets);

  const Load opening{.key = &right};
  const int rounds1 = rounds * 5;
  const Compared c1 = compare(one, many, 1, std::max(rounds1 * 100, exchanges * 5 / 4), rounds1, opening);
  const Compared c64 = compare(one, many, 64, exchanges, rounds, opening);
  const Compared refused = compare(one, many, 1, std::max(rounds1 * 100, exchanges / 2), rounds1,
                                   Load{.key = &stranger, .refused = true});
  const Compared fresh = compare(one, many, 1, std::max(rounds1 * 100, exchanges / 2), rounds1,
                                 Load{.key = &right, .newAddressEach = true});

  int failures = 0;
  for (const Server* server : {&one, &many}) {
    ::kill(server->pid, SIGTERM);
    ::waitpid(server->pid, nullptr, 0);
  }
  std::printf("%-24s %8s %5s %9s %10s %9s %9s %12s\n", "requests", "tablets", "conc", "exch", "exch/s",
              "p50 us", "p99 us", "cpu us/exch");
  for (const auto& [what, c] :
       {std::pair{"opening, known address", &c1}, std::pair{"opening, known address", &c64},
        std::pair{"no key opens", &refused}, std::pair{"opening, new address", &fresh}}) {
    print(what, *c, tablets);
    failures += c->one.failures + c->many.failures;
  }
  std::printf("\nwith %d tablets, the right key last in the order:\n", tablets);
  std::printf("throughput at c=64: %.2fx one tablet's (target >= 0.9x): %s\n", c64.ratios.rate,
              verdict(c64.ratios.rate >= 0.9));
  std::printf("p50 at c=1: %.2fx one tablet's (target <= 1.1x): %s\n", c1.ratios.p50,
              verdict(c1.ratios.p50 <= 1.1));
  std::printf(
      "a request no key opens: %.1f us of server CPU against %.1f with one key (%.1f us for each of the "
      "%d more keys tried)\n",
      refused.many.cpuUsPerExchange, refused.one.cpuUsPerExchange,
      (refused.many.cpuUsPerExchange - refused.one.cpuUsPerExchange) / (tablets - 1), tablets - 1);
  std::printf("a first request from a new address: %.1f us of server CPU against %.1f with one tablet\n",
              fresh.many.cpuUsPerExchange, fresh.one.cpuUsPerExchange);
  std::printf("exchanges that did not end as expected: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
