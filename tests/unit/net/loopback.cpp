// Plain-socket peers and a served listener for the loopback tests.
#include "loopback.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/serve.hpp"

namespace quillmote::testing {

namespace {

// Counts the names in a directory, or returns -1 when it cannot be opened. Skipping names that
// start with a dot leaves out the "." and ".." entries.
int countEntries(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(dir);
  // The listing of /proc/self/fd is read while opendir holds a descriptor of its own: with 0, 1
  // and 2 open the loop counts 4, and 3 is returned. A task listing gains no such entry.
  return count - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the directory's own descriptor
}

// Blocking connect that leaves errno for the caller to report. A colon selects IPv6, since no IPv4
// literal contains one; host must be numeric because inet_pton resolves no names.
bool connectTo(int fd, std::uint16_t port, const std::string& host) {
  if (host.find(':') != std::string::npos) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// An IPv4 source address, any port.
bool bindTo(int fd, const std::string& from) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return ::inet_pton(AF_INET, from.c_str(), &address.sin_addr) == 1 &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Waits until fd is readable; false when the wait runs out.
bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  // poll also returns a positive count for a hang-up or an error, so the recv or accept that
  // follows gets to see it.
  return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

// The key arrives by value, so whatever shareKey does to its argument happens to this copy and the
// caller's array stays as it was.
ServedListener::ServedListener(Runtime& runtime, PairingKey key, RequestHandler handler, double limit,
                               std::uint16_t port, std::shared_ptr<const ContactObserver> observer,
                               std::shared_ptr<net::RequestsInFlight> inFlight)
    : ServedListener(runtime, shareKey(key), std::move(handler), limit, port, std::move(observer),
                     std::move(inFlight)) {}

ServedListener::ServedListener(Runtime& runtime, SharedKey key, RequestHandler handler, double limit,
                               std::uint16_t port, std::shared_ptr<const ContactObserver> observer,
                               std::shared_ptr<net::RequestsInFlight> inFlight)
    : ServedListener(runtime, net::oneTabletKey(std::move(key)), std::move(handler), limit, port,
                     std::move(observer), std::move(inFlight)) {}

// The other two constructors end here. It returns only after the listener has reported its first
// state, so a test can connect to port() straight away.
ServedListener::ServedListener(Runtime& runtime, std::shared_ptr<const net::TabletKeys> keys,
                               RequestHandler handler, double limit, std::uint16_t port,
                               std::shared_ptr<const ContactObserver> observer,
                               std::shared_ptr<net::RequestsInFlight> inFlight)
    : handler_(std::move(handler)),
      limit_(limit),
      observer_(std::move(observer)),
      inFlight_(std::move(inFlight)),
      listener_(TcpListener::create(runtime.executor(), port, runtime.shardExecutors())) {
  std::promise<std::error_code> started;
  auto result = started.get_future();
  // A promise accepts one value and throws on a second, while the state handler may be called
  // again; done lets only the first report through.
  listener_->setStateHandler([&started, done = false](TcpListener::State, std::error_code error) mutable {
    if (!done) {
      done = true;
      started.set_value(error);
    }
  });
  // The connection handler is in place before start(), so even the first connection finds one.
  serveWith(std::move(keys));
  listener_->start();
  EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
  const std::error_code error = result.get();
  // The old handler refers to the local promise, so it must be replaced before this constructor
  // returns.
  listener_->setStateHandler({});
  EXPECT_FALSE(error) << error.message();
  port_ = listener_->boundPort();
}

// Swaps keys by replacing the whole handler. The lambda holds its own copies and shared pointers,
// never this object, so an exchange under way does not depend on the ServedListener's lifetime.
void ServedListener::serveWith(std::shared_ptr<const net::TabletKeys> keys) {
  listener_->setConnectionHandler([keys = std::move(keys), handler = handler_, limit = limit_,
                                   observer = observer_, inFlight = inFlight_](asio::ip::tcp::socket socket) {
    net::serve(std::move(socket), keys, handler, observer, inFlight, limit);
  });
}

ServedListener::~ServedListener() {
  listener_->setConnectionHandler({});
  listener_->cancel();
}

RawPeer::RawPeer(std::uint16_t port, const std::string& host, const std::string& from) {
  fd_ = ::socket(host.find(':') != std::string::npos ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The order matters: the source address has to be bound before connect, which would otherwise
  // pick one itself. bindTo fills in an IPv4 address, so from goes with an IPv4 host.
  if (fd_ < 0 || (!from.empty() && !bindTo(fd_, from)) || !connectTo(fd_, port, host)) {
    ADD_FAILURE() << "cannot connect to " << host << ":" << port << ": " << std::strerror(errno);
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }
}

RawPeer RawPeer::adopt(int fd) {
  RawPeer peer;
  peer.fd_ = fd;
  return peer;
}

int RawPeer::socketOnly() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Owns fd from the call on: it is closed by the returned peer's destructor, or here when
// connecting fails. After a failure connected() is false.
RawPeer RawPeer::connectSocket(int fd, std::uint16_t port) {
  RawPeer peer;
  if (fd >= 0 && connectTo(fd, port, "127.0.0.1")) {
    peer.fd_ = fd;
  } else {
    ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  return peer;
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void RawPeer::write(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send failed: " << std::strerror(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void RawPeer::shutdownSending() {
  ::shutdown(fd_, SHUT_WR);
}

std::optional<Bytes> RawPeer::readExactly(std::size_t count, std::chrono::milliseconds wait) {
  Bytes bytes(count);
  std::size_t done = 0;
  // One deadline covers all the reads, so a peer that trickles bytes cannot stretch the wait: if
  // the first part takes 15 of 20 seconds, 5 remain for the rest.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (done < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(fd_, left)) {
      return std::nullopt;
    }
    const ssize_t n = ::recv(fd_, bytes.data() + done, count - done, 0);
    // Zero is the peer's orderly end and a negative value an error; either way the bytes read so
    // far are dropped.
    if (n <= 0) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The prefix and the payload each get the full wait, so a call can last up to twice as long. A
// zero length yields empty bytes, not nullopt.
std::optional<Bytes> RawPeer::readFrame(std::chrono::milliseconds wait) {
  const auto prefix = readExactly(2, wait);
  if (!prefix) {
    return std::nullopt;
  }
  // The length is big-endian: 0x01 0x2C gives 256 + 44 = 300.
  const std::size_t length = (std::size_t{(*prefix)[0]} << 8U) | (*prefix)[1];
  return readExactly(length, wait);
}

RawPeer::Ending RawPeer::waitForEnd(std::chrono::milliseconds wait) {
  std::size_t before = 0;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(fd_, left)) {
      return {End::stillOpen, before};
    }
    // The contents are discarded and only counted. If 600 bytes arrive before the peer closes,
    // reads of at most 512 add up to {orderly, 600}.
    std::uint8_t buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) {
      return {End::orderly, before};
    }
    if (n < 0) {
      return {End::reset, before};
    }
    before += static_cast<std::size_t>(n);
  }
}

// The prefix holds the low 16 bits of the size, high byte first, so 300 becomes 0x01 0x2C. A
// payload of 65536 bytes gets a prefix of 0 but is still appended whole.
Bytes rawFrame(ByteView payload) {
  Bytes bytes(2 + payload.size());
  bytes[0] = static_cast<std::uint8_t>(payload.size() >> 8U);
  bytes[1] = static_cast<std::uint8_t>(payload.size() & 0xFFU);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 2);
  return bytes;
}

RawServer::RawServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so the kernel picks a free one and getsockname writes it back for
  // port_. With the backlog, clients can connect before accept() is called.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  }
  port_ = ntohs(address.sin_port);
}

RawServer::~RawServer() {
  ::close(fd_);
}

int RawServer::accept(std::chrono::milliseconds wait) {
  if (!readable(fd_, wait)) {
    return -1;
  }
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

RequestHandler echoHandler() {
  // The request is a by-value parameter, so it lives in the coroutine's frame. A request for
  // "play" without a value is answered "did play -".
  return [](DeckRequest request, std::chrono::steady_clock::time_point) -> asio::awaitable<DeckReply> {
    co_return DeckReply{.ok = true,
                        .message = "did " + request.action + " " +
                                   (request.value ? std::to_string(*request.value) : std::string("-"))};
  };
}

bool ipv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Creating the socket can succeed on a machine that lacks the ::1 address; binding to it, on any
  // free port, is what shows it is there.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

int openDescriptors() {
  return countEntries("/proc/self/fd");
}
int threadCount() {
  return countEntries("/proc/self/task");
}

}  // namespace quillmote::testing
