// The floor the load benchmark measures the companion against: plain blocking sockets, one thread per core
// each accepting in turn, the same three frames and the same AES-GCM, a fixed reply, no JSON, no timeout.
//   quillmote_floor_server PORT KEY_TEXT
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "read_all.hpp"
#include "wire/aes_gcm.hpp"
#include "wire/pairing_code.hpp"

namespace {

using namespace quillmote;
using bench::readAll;

// Answers each connection with a single exchange and then closes it. After main has parsed the key
// and opened the listener, worker threads block in accept on that one socket and run exchange to
// the end before accepting again, so a silent client holds its thread. They share only the
// listener and the key, which stay unchanged.
constexpr std::string_view reply = R"({"ok":false,"message":"This command is unavailable."})";

// Returns early on a failed step without answering; the caller closes fd either way.
void exchange(int fd, const PairingKey& key) {
  std::array<std::uint8_t, 34> challenge{0x00, 0x20};
  if (::getrandom(challenge.data() + 2, 32, 0) != 32 || ::write(fd, challenge.data(), 34) != 34) {
    return;
  }
  const ByteView drawn(challenge.data() + 2, 32);
  std::array<std::uint8_t, 2> prefix{};
  if (!readAll(fd, prefix.data(), 2)) {
    return;
  }
  const std::size_t length = std::size_t{prefix[0]} << 8U | prefix[1];
  // 28 bytes are the 12-byte nonce and the 16-byte GCM tag. Checking this first keeps length - 28
  // from wrapping below zero.
  if (length < 28 || length > 16384) {
    return;
  }
  std::vector<std::uint8_t> sealed(length);
  std::vector<std::uint8_t> plain(length - 28);
  const std::uint8_t requestByte = 0x00;
  const std::uint8_t replyByte = 0x01;
  // The challenge and a direction byte are authenticated with the message, so a request fails to
  // open under another challenge or as a reply.
  const std::array<ByteView, 2> requestAad{drawn, ByteView(&requestByte, 1)};
  if (!readAll(fd, sealed.data(), length) || !Wire::gcmOpen(plain, sealed, key, requestAad)) {
    return;
  }
  // The reply's 53 bytes of text plus 28 make a length of 81, sent as 0x00 0x51, so out holds 83
  // bytes.
  std::vector<std::uint8_t> out(2 + reply.size() + 28);
  out[0] = static_cast<std::uint8_t>((reply.size() + 28) >> 8U);
  out[1] = static_cast<std::uint8_t>((reply.size() + 28) & 0xFFU);
  Wire::GcmNonce nonce{};
  const std::array<ByteView, 2> replyAad{drawn, ByteView(&replyByte, 1)};
  if (::getrandom(nonce.data(), nonce.size(), 0) != 12) {
    return;
  }
  Wire::gcmSeal(std::span(out).subspan(2),
                ByteView(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), key, nonce,
                replyAad);
  (void)!::write(fd, out.data(), out.size());
}

}  // namespace

int main(int argc, char** argv) {
  const auto key = argc == 3 ? keyFromText(argv[2]) : std::nullopt;
  if (!key) {
    std::fputs("usage: quillmote_floor_server PORT KEY_TEXT\n", stderr);
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("floor server");
    return 1;
  }
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    // key is captured by reference; it outlives the threads because main stays in join.
    threads.emplace_back([listener, &key] {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          exchange(fd, *key);
          ::close(fd);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
}
