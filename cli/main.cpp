// quillmote: the companion's listener without a window, one exchange from the command line, and the
// pairing code.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.hpp"
#include "service/serve.hpp"

int main(int argc, char** argv) {
  using namespace quillmote;
  using namespace quillmote::cli;

  CLI::App app{"Drive a Quillmote companion, or be one, from the command line."};
  app.require_subcommand(1);

  ServeOptions serve{.port = Wire::port, .keyFile = std::nullopt};
  auto* serveCommand = app.add_subcommand("serve", "Listen and answer requests until SIGINT or SIGTERM.");
  serveCommand->add_option("--port", serve.port, "TCP port to listen on")->check(CLI::Range(1, 65535));
  serveCommand->add_option("--key-file", serve.keyFile, "File holding the 44-character key text");

  SendOptions send{.port = Wire::port, .host = std::nullopt, .keyFile = std::nullopt, .words = {}};
  auto* sendCommand = app.add_subcommand("send", "Send one request and print the reply's JSON.");
  sendCommand->add_option("--port", send.port, "The companion's TCP port")->check(CLI::Range(1, 65535));
  sendCommand->add_option("--host", send.host, "The companion's host name (with --key-file)");
  sendCommand->add_option("--key-file", send.keyFile, "File holding the 44-character key text (with --host)");
  sendCommand->add_option("ARGS", send.words, "[PAIRING_URL] ACTION [VALUE]")->required();
  sendCommand->footer("Give either --host and --key-file, or a pairing URL before the action.");

  PairOptions pair;
  auto* pairCommand = app.add_subcommand("pair", "Print the pairing URL and its QR code.");
  pairCommand->add_option("--key-file", pair.keyFile, "File holding the 44-character key text");
  pairCommand->add_option("--host", pair.host, "Host name for the URL (default: this machine's .local name)");
  pairCommand->add_option("--png", pair.png, "Also write the QR code to this PNG file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return exitUsage;
  }

  if (serveCommand->parsed()) {
    return runServe(serve);
  }
  if (sendCommand->parsed()) {
    return runSend(send);
  }
  return runPair(pair);
}
