// `quillmote pair`: the pairing URL and its QR code, or the addresses the code may carry.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "cli/qr_output.hpp"
#include "cli/tablet_commands.hpp"
#include "pairing/pairing_hosts.hpp"
#include "pairing/qr_matrix.hpp"
#include "platform/platform.hpp"
#include "wire/pairing_code.hpp"
#include "wire/shared_key.hpp"

namespace quillmote::cli {

namespace {

int printAddresses(NetworkInterfaces& network) {
  const std::vector<std::string> addresses = usableAddresses(network);
  if (addresses.empty()) {
    complain("No usable address: no interface but loopback, link-local or virtual ones has one.");
    return exitFailed;
  }
  for (const auto& address : addresses) std::fputs((address + "\n").c_str(), stdout);
  return exitOk;
}

// The host the code carries: the one given, or this machine's .local name while a responder answers for it,
// and otherwise its best address, said on standard error. mdns is asked over the system bus as serve asks, so
// that both agree on whether a responder answers.
std::string chooseHost(const std::optional<std::string>& given, NetworkInterfaces& network, HostName& mdns) {
  if (given) return *given;
  const PairingHosts hosts = pairingHosts(mdns, network);
  if (!hosts.responderAnswers && !hosts.addresses.empty()) {
    complain("No mDNS responder answers for " + hosts.localName + "; the code uses " + hosts.preferred() +
             ".");
  }
  return hosts.preferred();
}

}  // namespace

int runPair(const PairOptions& options) {
  Platform platform = makeLinuxPlatform();
  if (options.addresses) return printAddresses(*platform.network);
  std::optional<std::string> given;
  if (options.host) {
    given = pairingHost(*options.host);
    if (!given) {
      complain("Not a host name or IPv4/IPv6 address: '" + *options.host + "'.");
      return exitUsage;
    }
  }
  PairingKey key{};
  if (options.keyFile) {
    const std::optional<PairingKey> read = keyFileOption(*options.keyFile);
    if (!read) return exitUsage;
    key = *read;
  } else {
    // A tablet's item in the keyring the app and `serve` use; never a prompt: a locked keyring is for the
    // user to unlock, or to go around with a key file.
    PairKey chosen = pairingKeyFor(*platform.keychain,
                                   {.add = options.add, .tablet = options.tablet, .newKey = options.newKey},
                                   std::chrono::system_clock::now());
    if (chosen.said.status != exitOk) {
      std::fputs(chosen.said.err.c_str(), stderr);
      return chosen.said.status;
    }
    key = chosen.key;
    wipe(chosen.key);
  }
  const std::string host = chooseHost(given, *platform.network, *platform.hostName);
  const auto code = PairingCode::make(host, keyText(key));
  const auto url = code ? code->url() : std::nullopt;
  if (!url) {
    complain("Not a usable host name: " + host);
    return exitUsage;
  }
  const auto matrix = encodeQr(*url);
  if (!matrix) {
    complain("The pairing URL does not fit into a QR code.");
    return exitFailed;
  }
  std::fputs((*url + "\n").c_str(), stdout);
  std::fputs(terminalQr(*matrix, ::isatty(STDOUT_FILENO) == 1).c_str(), stdout);
  std::fflush(stdout);
  if (options.png) {
    if (const PngWrite png = writeQrPng(*matrix, *options.png); !png.ok()) {
      complain("Cannot write " + *options.png + ": " + png.reason());
      return exitFailed;
    }
  }
  return exitOk;
}

}  // namespace quillmote::cli
