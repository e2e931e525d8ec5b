// Test fixture: connects to a listener of its own on 127.0.0.1:LISTEN_PORT until the kernel has no local port
// left for one more connection, and prints each local port it was given, one a line. Run it in a network
// namespace of its own (it brings loopback up there). Single thread.
//   ephemeral_ports LISTEN_PORT
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return up;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ephemeral_ports LISTEN_PORT\n");
    return 2;
  }
  if (!loopbackUp()) {
    std::perror("ephemeral_ports: bringing lo up");
    return 1;
  }
  const sockaddr_in server = loopback(std::atoi(argv[1]));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
      listen(listener, 1024) != 0) {
    std::perror("ephemeral_ports: listening");
    return 1;
  }
  // The connections stay open to the end, so each needs a local port of its own.
  for (int i = 0; i < 1024; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      std::perror("ephemeral_ports: socket");
      return 1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      if (errno == EADDRNOTAVAIL) return 0;
      std::perror("ephemeral_ports: connect");
      return 1;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    std::printf("%d\n", ntohs(local.sin_port));
  }
  std::fprintf(stderr, "ephemeral_ports: the kernel never ran out of local ports\n");
  return 1;
}
