// Where the pairing key's raw bytes are in the companion's memory after a long run: once, in the shared key,
// plus what each thread's keyed cipher contexts hold; never one copy per exchange. The test scans its own
// memory; the tablets are a child process, so that their copies of the key are not in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "net/request_client.hpp"
#include "wire/random.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"

namespace quillmote::testing {
namespace {

// The key is never held plainly by the test: the scan compares against masked ^ mask byte by byte.
constexpr std::uint8_t mask = 0xA5;

struct MaskedKey {
  PairingKey masked = Wire::makeKey();

  // A shared key made from the mask, leaving no plain copy behind.
  [[nodiscard]] SharedKey share() const {
    PairingKey plain{};
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = masked[i] ^ mask;
    return shareKey(plain);  // wipes plain
  }
};

// Occurrences of the unmasked key in every readable mapping of this process, read through /proc/self/mem
// into a buffer of its own, which the scan skips.
int copiesInMemory(const MaskedKey& key) {
  constexpr std::size_t chunk = 1 << 20;
  auto* buffer = static_cast<std::uint8_t*>(
      ::mmap(nullptr, chunk + pairingKeySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EXPECT_NE(buffer, MAP_FAILED);
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  int found = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    fields >> range >> permissions;
    if (permissions[0] != 'r' || line.find("[vvar]") != std::string::npos ||
        line.find("[vsyscall]") != std::string::npos) {
      continue;
    }
    const auto dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Our own buffer, and reservations far beyond any heap (AddressSanitizer's shadow, terabytes of mostly
    // untouched pages that hold no data of ours).
    constexpr std::uintptr_t reservation = std::uintptr_t{64} << 30;
    if (start == reinterpret_cast<std::uintptr_t>(buffer) || end - start > reservation) continue;
    for (std::uintptr_t at = start; at < end; at += chunk) {
      // Chunks overlap by the key's length less one, so that a copy across a boundary is seen once.
      const std::size_t want = std::min<std::uintptr_t>(chunk + pairingKeySize - 1, end - at);
      const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(pairingKeySize)) continue;
      const std::size_t last =
          std::min<std::size_t>(static_cast<std::size_t>(got) - pairingKeySize, chunk - 1);
      for (std::size_t i = 0; i <= last; ++i) {
        std::size_t k = 0;
        while (k < pairingKeySize && buffer[i + k] == (key.masked[k] ^ mask)) ++k;
        found += k == pairingKeySize ? 1 : 0;
      }
    }
  }
  ::close(mem);
  std::fill_n(buffer, chunk + pairingKeySize, 0);
  ::munmap(buffer, chunk + pairingKeySize);
  return found;
}

// What one thread's keyed contexts hold of a key: a thread seals and opens under a key of its own and waits
// while the scan counts that key's copies, less the shared one.
int copiesPerKeyedThread() {
  const MaskedKey other;
  std::mutex mutex;
  std::condition_variable changed;
  bool keyed = false;
  bool counted = false;
  std::thread worker([&] {
    const SharedKey shared = other.share();
    const Bytes challenge(32, 1);
    const Bytes sealed =
        Wire::seal(DeckReply{.ok = true, .message = "m"}, *shared, challenge, SealDirection::reply);
    (void)Wire::open<DeckReply>(sealed, *shared, challenge, SealDirection::reply);
    std::unique_lock lock(mutex);
    keyed = true;
    changed.notify_all();
    changed.wait(lock, [&] { return counted; });
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return keyed; });
  const int copies = copiesInMemory(other) - 1;
  counted = true;
  changed.notify_all();
  lock.unlock();
  worker.join();
  return copies;
}

// The tablets: exchanges one after another, then idle connections that took their challenge, then a byte on
// `done` and a wait for the parent to close `hold`.
[[noreturn]] void runTablets(const MaskedKey& key, std::uint16_t port, int exchanges, int idle, int done,
                             int hold) {
  PairingKey plain{};
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = key.masked[i] ^ mask;
  int answered = 0;
  asio::io_context io(1);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < exchanges; ++i) {
          DeckRequest request{.action = "play"};
          const DeckReply reply =
              co_await net::sendRequest("127.0.0.1", plain, std::move(request), port, 30.0);
          answered += reply.ok ? 1 : 0;
        }
      },
      asio::detached);
  io.run();
  std::vector<RawPeer> peers;
  for (int i = 0; i < idle; ++i) {
    peers.emplace_back(port);
    peers.back().readFrame();  // the challenge; the exchange now waits for the request
  }
  const char result = answered == exchanges ? 'y' : 'n';
  (void)::write(done, &result, 1);
  char ignored = 0;
  (void)::read(hold, &ignored, 1);
  ::_exit(0);
}

TEST(KeyInMemory, OnceAfterTenThousandExchangesAndAThousandIdleConnections) {
  constexpr int exchanges = 10000;
  int idle = 1000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);
  idle = std::min<int>(idle, static_cast<int>(files.rlim_cur) - 64);

  const MaskedKey key;
  // The tablets start before any thread of the companion exists, and learn its port through a pipe.
  int portPipe[2];
  int done[2];
  int hold[2];
  ASSERT_EQ(::pipe(portPipe), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t tablets = ::fork();
  ASSERT_GE(tablets, 0);
  if (tablets == 0) {
    ::close(portPipe[1]);
    ::close(done[0]);
    ::close(hold[1]);
    std::uint16_t port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port) ::_exit(1);
    runTablets(key, port, exchanges, idle, done[1], hold[0]);
  }
  ::close(portPipe[0]);
  ::close(done[1]);
  ::close(hold[0]);

  constexpr unsigned shards = 2;
  Runtime runtime(shards);
  ServedListener served(runtime, key.share(), echoHandler(), 60.0);
  const std::uint16_t port = served.port();
  ASSERT_EQ(::write(portPipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(portPipe[1]);
  char result = 0;
  ASSERT_EQ(::read(done[0], &result, 1), 1) << "the tablets ended early";
  EXPECT_EQ(result, 'y') << "not every exchange was answered";

  const int perThread = copiesPerKeyedThread();
  const int copies = copiesInMemory(key);
  EXPECT_GE(copies, 1) << "the scan did not find the shared key itself";
  EXPECT_LE(copies, 1 + perThread * static_cast<int>(shards))
      << "copies of the key: " << copies << "; one keyed thread holds " << perThread;

  ::close(hold[1]);
  int status = 0;
  ::waitpid(tablets, &status, 0);
  ::close(done[0]);
}

}  // namespace
}  // namespace quillmote::testing
