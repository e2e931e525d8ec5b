// The companion's side of the exchange with a set of tablet keys, for the tablets benchmark: the runtime's
// shards, the listener, the connection handler serve is given (with its contact relay, taken every 0.1 s as
// the GUI thread takes it, and the requests in flight) and the backend's actor over fake desktop services,
// which refuses the benchmark's unknown action as serve's does. COUNT tablets, the last in the order holding
// the given key and the others random keys; runs until SIGTERM.
//   quillmote_tablets_server PORT COUNT KEY_TEXT SHARDS
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/backend_harness.hpp"
#include "companion/contact_relay.hpp"
#include "fakes/fake_key_poster.hpp"
#include "net/connection_handler.hpp"
#include "net/runtime.hpp"
#include "net/tablet_keys.hpp"
#include "net/tcp_listener.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"
#include "wire/shared_key.hpp"

int main(int argc, char** argv) {
  using namespace quillmote;
  const auto given = argc == 5 ? keyFromText(argv[3]) : std::nullopt;
  const int count = argc == 5 ? std::atoi(argv[2]) : 0;
  const int shards = argc == 5 ? std::atoi(argv[4]) : 0;
  if (!given || count < 1 || count > static_cast<int>(net::TabletKeys::most) || shards < 1) {
    std::fprintf(stderr, "usage: quillmote_tablets_server PORT COUNT(1-32) KEY_TEXT SHARDS\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts: only sigwait below takes it

  std::vector<net::TabletKey> keys;
  for (int i = 0; i < count; ++i) {
    PairingKey key = i + 1 == count ? *given : Wire::makeKey();
    keys.push_back({"tablet-" + std::to_string(i + 1), shareKey(key)});
  }
  const auto tablets =
      std::make_shared<const net::TabletKeys>(std::move(keys), std::make_shared<net::LastOpened>());

  bench::BenchBackend<FakeKeyPoster> backend{ScriptLocation{}};
  Runtime runtime(static_cast<unsigned>(shards));
  auto relay = std::make_shared<ContactRelay>([] {});
  std::jthread taker([relay](const std::stop_token& stopping) {
    while (!stopping.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)relay->take();
    }
  });
  const auto listener = TcpListener::create(
      runtime.executor(), static_cast<std::uint16_t>(std::atoi(argv[1])), runtime.shardExecutors());
  listener->setConnectionHandler(connectionHandler(
      tablets, forwardingTo(std::shared_ptr<ResolveBackend>(std::shared_ptr<void>(), &backend.backend())),
      relay->observer(), net::RequestsInFlight::create()));
  listener->start();
  int signal = 0;
  sigwait(&stop, &signal);
  listener->setConnectionHandler({});
  listener->cancel();
  return 0;
}
