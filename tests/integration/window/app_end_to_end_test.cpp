// The app as a user drives it: start it, click "Start Companion", scan the QR code off the screen, copy the
// host name and key, and reach the companion with the pairing URL. Listens on the real port 58942.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "net/request_client.hpp"
#include "net/serve.hpp"
#include "own_namespaces.hpp"
#include "pairing/pairing_hosts.hpp"
#include "platform/linux/linked/avahi_host_name.hpp"
#include "platform/linux/linked/proc_network_interfaces.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::TempFolder;

// Window coordinates of the buttons in the fixed 560 x 530 layout.
constexpr int startStopX = 482, startStopY = 497;
constexpr int copyX = 496, hostCopyY = 345, keyCopyY = 376;

// Whether the companion's port can be bound now (another program on this machine may hold it for a while).
bool portFree() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(Wire::port);
  address.sin6_addr = in6addr_any;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

std::string clipboard() {
  return testing::runCommand({"xclip", "-o", "-selection", "clipboard"}).out;
}

std::optional<std::string> waitForQr(unsigned long window, const std::string& png,
                                     std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (testing::screenshot(window, png)) {
      if (auto text = testing::decodeQr(png)) return text;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

bool waitPortFree() {
  for (int i = 0; i < 120 && !portFree(); ++i) std::this_thread::sleep_for(500ms);
  return portFree();
}

DeckReply ask(const PairingCode& code, const std::string& action) {
  asio::io_context io;
  auto key = keyFromText(code.key());
  auto reply =
      asio::co_spawn(io, net::sendRequest("127.0.0.1", *key, DeckRequest{action, std::nullopt}, Wire::port),
                     asio::use_future);
  io.run();
  return reply.get();
}

TEST(CompanionEndToEnd, StartScanCopyAndSend) {
  ASSERT_TRUE(waitPortFree()) << "port " << Wire::port << " is held by another program";
  TempFolder folder;
  AppProcess app({}, folder);
  const auto window = app.waitWindow();
  ASSERT_TRUE(window);

  const std::string stopped = testing::artifactPath("app-stopped.png", folder);
  ASSERT_TRUE(testing::screenshot(*window, stopped));
  EXPECT_FALSE(testing::decodeQr(stopped)) << "a QR code before the companion was started";
  EXPECT_TRUE(portFree()) << "listening before Start Companion was clicked";

  // Another program on this machine may take the port between the check and the click; the companion then
  // shows the failure and "Start Companion" again, and a user would click once more.
  const std::string ready = testing::artifactPath("app-ready.png", folder);
  std::optional<std::string> scanned;
  for (int attempt = 0; attempt < 3 && !scanned; ++attempt) {
    ASSERT_TRUE(waitPortFree()) << "port " << Wire::port << " is held by another program";
    testing::clickAt(*window, startStopX, startStopY);
    scanned = waitForQr(*window, ready, 30s);
  }
  ASSERT_TRUE(scanned) << "no QR code after Start Companion";
  ASSERT_FALSE(scanned->empty());
  const std::string url = scanned->substr(0, scanned->size() - 1);
  const auto code = PairingCode::parse(url);
  ASSERT_TRUE(code) << url;
  // The host the window picks by default: the .local name while a responder answers for it, else the best
  // address.
  AvahiHostName hostName;
  ProcNetworkInterfaces network;
  EXPECT_EQ(code->host(), pairingHosts(hostName, network).preferred());
  EXPECT_EQ(*code->url(), url);

  testing::clickAt(*window, copyX, hostCopyY);
  EXPECT_EQ(clipboard(), code->host());
  testing::clickAt(*window, copyX, keyCopyY);
  EXPECT_EQ(clipboard(), code->key());

  // The tablet's side, in process, over loopback.
  try {
    const DeckReply reply = ask(*code, "status");
    EXPECT_FALSE(reply.message.empty());
  } catch (const std::exception& error) {
    ADD_FAILURE() << "no reply: " << error.what() << "\napp stderr:\n" << app.errors();
  }

  // The command-line tool with the scanned URL; the host name resolves to loopback only for this command, in
  // a mount namespace of its own. Where none can be made, the rest still runs and the test ends as skipped.
  const auto unshare = testing::unsharePrefix(testing::OwnNamespaces::mount);
  if (unshare.made()) {
    const std::string hosts = folder.path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 " << code->host() << "\n";
    const auto sent =
        testing::runCommand(unshare.around({"sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                            hosts, testing::binPath("quillmote"), "send", url, "status"}));
    EXPECT_NE(sent.out.find("message"), std::string::npos) << "status " << sent.status << ": " << sent.out;
  }

  testing::clickAt(*window, startStopX, startStopY);
  const std::string after = testing::artifactPath("app-stopped-again.png", folder);
  std::optional<std::string> stillThere = std::string();
  for (int i = 0; i < 100 && stillThere; ++i) {
    std::this_thread::sleep_for(100ms);
    if (testing::screenshot(*window, after)) stillThere = testing::decodeQr(after);
  }
  EXPECT_FALSE(stillThere) << "the QR code stayed after Stop Companion";

  testing::closeWindow(*window);
  EXPECT_EQ(app.waitExit(60s), 0);
  if (!unshare.made()) GTEST_SKIP() << "quillmote send with the scanned URL not run: " << unshare.whyNot;
}

}  // namespace
}  // namespace quillmote
