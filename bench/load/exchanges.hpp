#pragma once
// Whole exchanges against a server on loopback, each on a new connection, from client threads at a given
// concurrency, and the figures of a round: exchanges/s, latency, the server's CPU time per exchange. Shared
// by the load benchmark (serve against the floor) and the tablets benchmark (one tablet against 32).
// Blocking; call measure() from the benchmark's main thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "read_all.hpp"
#include "server_process.hpp"
#include "wire/seal.hpp"

namespace quillmote::bench {

using Clock = std::chrono::steady_clock;

// An action no backend knows: the companion refuses it without touching Resolve, so the figures are the
// exchange's own.
inline constexpr const char* unknownAction = "loadBenchNoSuchAction";

struct Server {
  const char* name;
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// What each exchange of a round sends and expects.
struct Load {
  const PairingKey* key;  // the request is sealed with it, and the reply opened
  // A key the server does not have: the exchange is good when the connection closes without a byte.
  bool refused = false;
  // Each exchange from a loopback address no exchange used before (127.1.0.0 on), in place of one address
  // per client thread: a tablet the server has not seen yet.
  bool newAddressEach = false;
};

// On-CPU time of all the process's threads, from the scheduler's own nanosecond counts (utime and stime
// in /proc/PID/stat move in 10 ms ticks, too coarse for a round of a thousand exchanges).
inline double cpuSeconds(pid_t pid) {
  unsigned long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long running = 0;
    if (schedstat >> running) {
      total += running;
    }
  }
  return static_cast<double>(total) / 1e9;
}

// Where the time of one exchange went, as the client saw it: connect() returning, the challenge read, the
// reply read after the request was written.
struct Phases {
  double connectUs = 0;
  double challengeUs = 0;
  double replyUs = 0;
};

inline double microsSince(Clock::time_point& mark) {
  const auto now = Clock::now();
  const double us = std::chrono::duration<double, std::micro>(now - mark).count();
  mark = now;
  return us;
}

// One whole exchange on a new connection from the given loopback address; false unless it ended as load
// expects (the reply opened and was the expected one, or no reply at all). Each client thread has an address
// of its own: the server closes first, so every exchange leaves a TIME_WAIT entry on its side, and with one
// source address some ten thousand exchanges a second soon have the kernel pick ports whose last connection
// is still closing, which stalls connect() for milliseconds. That would measure the TIME_WAIT table, not the
// server.
inline bool exchange(std::uint16_t port, in_addr_t source, const Load& load, Phases& phases) {
  auto mark = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = source;
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool good = false;
  std::uint8_t challenge[34];
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  phases.connectUs = microsSince(mark);
  if (connected && readAll(fd, challenge, 34) && challenge[0] == 0 && challenge[1] == 32) {
    phases.challengeUs = microsSince(mark);
    const ByteView drawn(challenge + 2, 32);
    const Bytes frame = Wire::frame(
        Wire::seal(DeckRequest{.action = unknownAction}, *load.key, drawn, SealDirection::request));
    std::uint8_t prefix[2];
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      good = false;
    } else if (load.refused) {
      good = ::read(fd, prefix, 1) <= 0;  // closed (or reset) without a word
      phases.replyUs = microsSince(mark);
    } else if (readAll(fd, prefix, 2)) {
      phases.replyUs = microsSince(mark);
      Bytes sealed(Wire::frameLength(prefix[0], prefix[1]));
      if (readAll(fd, sealed.data(), sealed.size())) {
        try {
          const auto reply = Wire::open<DeckReply>(sealed, *load.key, drawn, SealDirection::reply);
          good = !reply.ok && reply.message == "This command is unavailable.";
        } catch (const std::exception&) {
        }
      }
    }
  }
  ::close(fd);
  return good;
}

struct Run {
  int concurrency = 0;
  int exchanges = 0;
  int failures = 0;
  double seconds = 0;
  double p50us = 0;
  double p99us = 0;
  double cpuUsPerExchange = 0;
  double hwmKb = 0;
  Phases p50{};  // of each phase on its own
  Phases p99{};
  [[nodiscard]] double rate() const { return exchanges / seconds; }
};

// Everything measured against one server at one concurrency, over all rounds.
struct Tally {
  std::vector<double> latencies;
  std::vector<Phases> phases;
  double seconds = 0;
  double cpuSeconds = 0;
  int exchanges = 0;
  int failures = 0;
};

// One round's own figures, for the ratios of rounds run back to back.
struct Round {
  double rate = 0;
  double p50us = 0;
  double cpuUsPerExchange = 0;
};

inline double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(static_cast<double>(values.size() - 1) * fraction)];
}

inline double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// The next address no exchange has come from, 127.1.0.0 on (the whole of 127/8 is loopback).
inline in_addr_t newLoopbackAddress() {
  static std::atomic<std::uint32_t> next{0};
  constexpr std::uint32_t first = (127U << 24U) | (1U << 16U);
  return htonl(first + next.fetch_add(1) % ((255U << 16U) - 1));
}

inline Round measure(const Server& server, int concurrency, int total, const Load& load,
                     Tally* tally = nullptr) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(concurrency));
  std::vector<std::vector<Phases>> phases(static_cast<std::size_t>(concurrency));
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const double cpuBefore = cpuSeconds(server.pid);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < concurrency; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = latencies[static_cast<std::size_t>(t)];
      auto& minePhases = phases[static_cast<std::size_t>(t)];
      const in_addr_t own = htonl(INADDR_LOOPBACK + 1 + static_cast<in_addr_t>(t));
      while (next.fetch_add(1) < total) {
        const auto begun = Clock::now();
        Phases spent;
        if (!exchange(server.port, load.newAddressEach ? newLoopbackAddress() : own, load, spent)) {
          ++failures;
        }
        minePhases.push_back(spent);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds(server.pid) - cpuBefore;
  std::vector<double> all;
  for (const auto& mine : latencies) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  if (tally != nullptr) {
    tally->latencies.insert(tally->latencies.end(), all.begin(), all.end());
    for (const auto& mine : phases) {
      tally->phases.insert(tally->phases.end(), mine.begin(), mine.end());
    }
    tally->seconds += seconds;
    tally->cpuSeconds += cpu;
    tally->exchanges += total;
    tally->failures += failures;
  }
  return Round{.rate = total / seconds, .p50us = percentile(all, 0.5), .cpuUsPerExchange = cpu * 1e6 / total};
}

inline Run summarize(const Tally& tally, const Server& server, int concurrency) {
  Run run;
  run.concurrency = concurrency;
  run.exchanges = tally.exchanges;
  run.failures = tally.failures;
  run.seconds = tally.seconds;
  run.cpuUsPerExchange = tally.cpuSeconds * 1e6 / tally.exchanges;
  run.hwmKb = statusKb(server.pid, "VmHWM");
  run.p50us = percentile(tally.latencies, 0.5);
  run.p99us = percentile(tally.latencies, 0.99);
  for (double Phases::*phase : {&Phases::connectUs, &Phases::challengeUs, &Phases::replyUs}) {
    std::vector<double> each;
    each.reserve(tally.phases.size());
    for (const auto& spent : tally.phases) {
      each.push_back(spent.*phase);
    }
    run.p50.*phase = percentile(each, 0.5);
    run.p99.*phase = percentile(each, 0.99);
  }
  return run;
}

}  // namespace quillmote::bench
