// What a crowd of unauthenticated connections costs `quillmote serve`: each connection takes the challenge,
// sends only a frame length of 0x4000 and waits. Reports serve's resident memory idle, with the whole crowd
// waiting (and per connection), and 5 s after the last of them closed.
//   quillmote_crowd_bench [--connections N] [--bin DIR]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "read_all.hpp"
#include "server_process.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"

namespace {

using namespace quillmote;
using namespace std::chrono_literals;

// One connection that took the challenge and announced a 16 KB request; -1 when it could not be opened.
int announceAndWait(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::array<std::uint8_t, 34> challenge{};
  const std::array<std::uint8_t, 2> length{0x40, 0x00};
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !bench::readAll(fd, challenge.data(), challenge.size()) ||
      ::write(fd, length.data(), length.size()) != static_cast<ssize_t>(length.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 10000;
  std::string bin =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin").string();
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc || (flag != "--connections" && flag != "--bin")) {
      std::fprintf(stderr, "usage: quillmote_crowd_bench [--connections N] [--bin DIR]\n");
      return 2;
    }
    if (flag == "--connections") connections = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--bin") bin = argv[i + 1];
  }
  // The crowd and serve (which inherits the limit) each need a descriptor per connection.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(connections) + 100) {
    std::fprintf(stderr, "only %llu descriptors allowed; raise the hard limit or ask for fewer connections\n",
                 static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }

  const auto dir = std::filesystem::temp_directory_path() / ("quillmote-crowd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string keyFile = (dir / "key").string();
  std::ofstream(keyFile) << keyText(Wire::makeKey()) << "\n";
  ::chmod(keyFile.c_str(), 0600);
  const std::uint16_t port = bench::freePort();
  const int devNull = ::open("/dev/null", O_WRONLY);
  const pid_t serve = bench::spawnProgram(
      {bin + "/quillmote", "serve", "--port", std::to_string(port), "--key-file", keyFile}, devNull);
  bench::waitForPort(port);
  std::this_thread::sleep_for(1s);
  const double idleKb = bench::statusKb(serve, "VmRSS");

  // Every connection must be open before the first one's 5-s limit closes it.
  std::vector<int> crowd;
  crowd.reserve(static_cast<std::size_t>(connections));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < connections; ++i) {
    const int fd = announceAndWait(port);
    if (fd >= 0) crowd.push_back(fd);
  }
  const double openedIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(300ms);  // serve reads the last lengths
  const double crowdKb = bench::statusKb(serve, "VmRSS");
  for (const int fd : crowd) ::close(fd);
  std::this_thread::sleep_for(5s);
  const double afterKb = bench::statusKb(serve, "VmRSS");

  const double perConnection = (crowdKb - idleKb) * 1024.0 / static_cast<double>(crowd.size());
  std::printf("connections open     %zu of %d, in %.2f s%s\n", crowd.size(), connections, openedIn,
              openedIn > 4.5 ? " (too slow: the first ones may have timed out)" : "");
  std::printf("serve RSS idle       %.1f MB\n", idleKb / 1024.0);
  std::printf("serve RSS crowd      %.1f MB  (%.0f bytes per connection; target at most 4096: %s)\n",
              crowdKb / 1024.0, perConnection, perConnection <= 4096 ? "met" : "MISSED");
  std::printf("serve RSS 5 s after  %.1f MB  (%.1f MB over idle; target at most 10: %s)\n", afterKb / 1024.0,
              (afterKb - idleKb) / 1024.0, afterKb - idleKb <= 10 * 1024.0 ? "met" : "MISSED");

  ::kill(serve, SIGTERM);
  std::filesystem::remove_all(dir);
  return 0;
}
