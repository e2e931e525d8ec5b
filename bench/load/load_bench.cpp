// Load benchmark of `quillmote serve` against the floor server, both started here on loopback: full
// exchanges, each on a new connection, at concurrency 1 and 64; every reply is opened and checked. Reports
// exchanges/s, p50/p99 latency, the server's CPU time per exchange and peak RSS, the idle cost of serve, and
// RSS over a long run. Figures are given as ratios to the floor, measured in the same run.
//   quillmote_load_bench [--exchanges N] [--soak N] [--rounds N] [--concurrency 1|64] [--bin DIR]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchanges.hpp"
#include "server_process.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"
#include "wire/seal.hpp"

namespace {

using namespace quillmote;
using bench::cpuSeconds;
using bench::freePort;
using bench::measure;
using bench::median;
using bench::Round;
using bench::Run;
using bench::Server;
using bench::spawnProgram;
using bench::statusKb;
using bench::summarize;
using bench::Tally;
using bench::waitForPort;

const PairingKey benchKey = Wire::makeKey();
const bench::Load load{.key = &benchKey};

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = 20000;
  int soak = 100000;
  int only = 0;  // one concurrency alone (for profiling), 0 for both
  int rounds = 5;
  bool unknown = argc % 2 == 0;  // a flag without its value, or (below) a flag that is not ours
  std::string bin =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--exchanges") {
      exchanges = std::atoi(argv[i + 1]);
    } else if (flag == "--soak") {
      soak = std::atoi(argv[i + 1]);
    } else if (flag == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--concurrency") {
      only = std::atoi(argv[i + 1]);
    } else if (flag == "--bin") {
      bin = argv[i + 1];
    } else {
      unknown = true;
    }
  }
  if (unknown || (only != 0 && only != 1 && only != 64)) {
    std::fprintf(stderr,
                 "usage: quillmote_load_bench [--exchanges N] [--soak N] [--rounds N] [--concurrency 1|64] "
                 "[--bin DIR]\n");
    return 2;
  }
  const std::string benchDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  const auto dir = std::filesystem::temp_directory_path() / ("quillmote-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string keyFile = (dir / "key").string();
  std::ofstream(keyFile) << keyText(benchKey) << "\n";
  ::chmod(keyFile.c_str(), 0600);

  Server floor{.name = "floor", .pid = -1, .port = freePort()};
  floor.pid =
      spawnProgram({benchDir + "/quillmote_floor_server", std::to_string(floor.port), keyText(benchKey)}, -1);
  waitForPort(floor.port);
  Server serve{.name = "serve", .pid = -1, .port = freePort()};
  const int devNull = ::open("/dev/null", O_WRONLY);
  serve.pid = spawnProgram(
      {bin + "/quillmote", "serve", "--port", std::to_string(serve.port), "--key-file", keyFile}, devNull);
  waitForPort(serve.port);

  // Idle: resident memory and CPU of serve when nothing happens (after the one probe connection above).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleCpuBefore = cpuSeconds(serve.pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idleCpu = cpuSeconds(serve.pid) - idleCpuBefore;
  const double idleRssKb = statusKb(serve.pid, "VmRSS");

  // Rounds of floor and serve back to back: the host's noise moves both alike within a round, so each ratio
  // is taken per round and the median of the rounds is the verdict.
  struct Ratios {
    double p50 = 0;
    double rate = 0;
    double cpu = 0;
  };
  // At c=1 a round of a few hundred exchanges takes a fraction of a second, and the host's speed moves within
  // seconds: many short rounds there (five times as many, 1000 exchanges each at the defaults) keep the
  // median steady; at c=64 a round must be long enough for all connections to get going.
  const auto roundsAt = [rounds](int concurrency) { return concurrency == 1 ? rounds * 5 : rounds; };
  std::vector<std::pair<Run, Run>> pairs;  // floor, serve
  std::vector<Ratios> ratios;
  for (const int concurrency : {1, 64}) {
    if (only != 0 && concurrency != only) {
      continue;
    }
    const int roundsHere = roundsAt(concurrency);
    const int count = concurrency == 1 ? std::max(roundsHere * 100, exchanges * 5 / 4) : exchanges;
    measure(floor, concurrency, 500, load);  // warm-up
    measure(serve, concurrency, 500, load);
    if (const char* pause = std::getenv("QUILLMOTE_BENCH_PAUSE")) {  // time to attach a profiler to serve
      std::fprintf(stderr, "serve pid %d\n", serve.pid);
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(pause)));
    }
    Tally floorTally;
    Tally serveTally;
    std::vector<double> p50s;
    std::vector<double> rates;
    std::vector<double> cpus;
    for (int round = 0; round < roundsHere; ++round) {
      const Round f = measure(floor, concurrency, count / roundsHere, load, &floorTally);
      const Round s = measure(serve, concurrency, count / roundsHere, load, &serveTally);
      p50s.push_back(s.p50us / f.p50us);
      rates.push_back(s.rate / f.rate);
      cpus.push_back(s.cpuUsPerExchange / f.cpuUsPerExchange);
    }
    pairs.emplace_back(summarize(floorTally, floor, concurrency), summarize(serveTally, serve, concurrency));
    ratios.push_back(Ratios{.p50 = median(p50s), .rate = median(rates), .cpu = median(cpus)});
  }

  // Memory over a long run: RSS after each tenth.
  std::vector<double> rss;
  for (int part = 0; part < 10 && soak > 0; ++part) {
    measure(serve, 64, soak / 10, load);
    rss.push_back(statusKb(serve.pid, "VmRSS"));
  }

  ::kill(serve.pid, SIGTERM);
  int raw = 0;
  ::waitpid(serve.pid, &raw, 0);
  ::kill(floor.pid, SIGKILL);
  ::waitpid(floor.pid, nullptr, 0);
  std::filesystem::remove_all(dir);

  int failures = 0;
  std::printf("%-6s %5s %9s %12s %9s %9s %12s %10s\n", "server", "conc", "exch", "exch/s", "p50 us", "p99 us",
              "cpu us/exch", "VmHWM MB");
  for (const auto& [f, s] : pairs) {
    for (const auto* r : {&f, &s}) {
      std::printf("%-6s %5d %9d %12.0f %9.1f %9.1f %12.1f %10.1f\n", r == &f ? "floor" : "serve",
                  r->concurrency, r->exchanges, r->rate(), r->p50us, r->p99us, r->cpuUsPerExchange,
                  r->hwmKb / 1024);
      failures += r->failures;
    }
  }
  std::printf("\nphases, p50/p99 us: connect, challenge after connect, reply after request\n");
  for (const auto& [f, s] : pairs) {
    for (const auto* r : {&f, &s}) {
      std::printf("%-6s %5d %8.1f/%-8.1f %8.1f/%-8.1f %8.1f/%-8.1f\n", r == &f ? "floor" : "serve",
                  r->concurrency, r->p50.connectUs, r->p99.connectUs, r->p50.challengeUs, r->p99.challengeUs,
                  r->p50.replyUs, r->p99.replyUs);
    }
  }
  if (pairs.size() < 2) {  // one concurrency alone: its ratios, without the verdicts that need both
    std::printf(
        "\nratios at c=%d, the median of the rounds: p50 %.2fx, throughput %.2fx, CPU per exchange %.2fx\n",
        pairs[0].first.concurrency, ratios[0].p50, ratios[0].rate, ratios[0].cpu);
    return failures == 0 ? 0 : 1;
  }
  const double p50Ratio = ratios[0].p50;
  const double rateRatio = ratios[1].rate;
  const double cpuRatio1 = ratios[0].cpu;
  const double cpuRatio64 = ratios[1].cpu;
  std::printf("\nratios: the median of %d rounds at c=1 and %d at c=64, each floor then serve\n", roundsAt(1),
              roundsAt(64));
  std::printf("p50 at c=1: %.2fx floor (target <= 2x): %s\n", p50Ratio, verdict(p50Ratio <= 2.0));
  std::printf("throughput at c=64: %.2fx floor (target >= 0.6x): %s\n", rateRatio, verdict(rateRatio >= 0.6));
  std::printf("server CPU per exchange: %.2fx floor at c=1 (no target), %.2fx at c=64 (target <= 1.6x): %s\n",
              cpuRatio1, cpuRatio64, verdict(cpuRatio64 <= 1.6));
  std::printf("serve idle: %.1f MB resident (target < 15 MB): %s; %.2f s CPU in 3 s (target 0): %s\n",
              idleRssKb / 1024, verdict(idleRssKb < 15 * 1024), idleCpu, verdict(idleCpu == 0));
  if (rss.empty()) {
    return failures == 0 ? 0 : 1;
  }
  std::printf("RSS over %d exchanges, MB after each tenth:", soak);
  for (const double kb : rss) {
    std::printf(" %.1f", kb / 1024);
  }
  const double growth = (rss.back() - rss.front()) / 1024;
  std::printf("\n  growth after the first tenth: %.2f MB (target flat, < 1 MB): %s\n", growth,
              verdict(growth < 1.0));
  std::printf("replies that failed verification: %d; serve exit status on SIGTERM: %d\n", failures,
              WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  return failures == 0 ? 0 : 1;
}
