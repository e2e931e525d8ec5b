// `quillmote serve`: the companion's listener and request handling without a window.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>
#include <variant>

#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "cli/request_handler.hpp"
#include "service/runtime.hpp"
#include "service/serve.hpp"
#include "service/tcp_listener.hpp"

namespace quillmote::cli {

namespace {

// Status texts go out one per line the moment they change, for whoever watches the output.
void say(const char* status) {
  std::fputs(status, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int runServe(const ServeOptions& options) {
  if (!options.keyFile) {
    complain("Give the pairing key with --key-file FILE.");
    return exitUsage;
  }
  const KeyFileResult read = readKeyFile(*options.keyFile);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    complain(*problem);
    return exitUsage;
  }
  const PairingKey key = std::get<PairingKey>(read);

  // A quarter of the hardware threads, at most 4: measured on loopback (bench/load), more shards add CPU per
  // exchange without adding throughput, and a tablet never needs more than a few exchanges at once.
  Runtime runtime(std::clamp(std::thread::hardware_concurrency() / 4, 1U, 4U));
  std::promise<int> finished;
  std::atomic<bool> finishing{false};
  auto finish = [&finished, &finishing](int status) {
    if (!finishing.exchange(true)) {
      finished.set_value(status);
    }
  };

  asio::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&finish](std::error_code error, int) {
    if (!error) {
      finish(exitOk);
    }
  });

  const auto listener = TcpListener::create(runtime.executor(), options.port, runtime.shardExecutors());
  listener->setStateHandler([&finish](TcpListener::State state, std::error_code error) {
    if (state == TcpListener::State::ready) {
      say("Ready to pair");
    } else {
      say(error.message().c_str());
      finish(exitFailed);
    }
  });
  listener->setConnectionHandler([key, handler = makeRequestHandler()](asio::ip::tcp::socket socket) {
    // The socket already has a strand of its own; running there spares the exchange a hop.
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, Wire::serve(std::move(socket), key, handler), asio::detached);
  });
  say("Starting…");
  listener->start();

  const int status = finished.get_future().get();
  listener->setStateHandler({});
  listener->setConnectionHandler({});
  listener->cancel();
  std::error_code ignored;
  signals.cancel(ignored);
  return status;
}

}  // namespace quillmote::cli
