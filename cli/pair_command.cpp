// `quillmote pair`: the pairing URL and its QR code.
#include <unistd.h>

#include <cstdio>
#include <variant>

#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "cli/key_file_keychain.hpp"
#include "cli/qr_output.hpp"
#include "companion/companion_key.hpp"
#include "pairing/mac_host_name.hpp"
#include "pairing/qr_matrix.hpp"
#include "platform/platform.hpp"
#include "wire/pairing_code.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::cli {

int runPair(const PairOptions& options) {
  Platform platform = makeLinuxPlatform();
  PairingKey key{};
  if (options.keyFile) {
    const KeyFileResult read = readKeyFile(*options.keyFile);
    if (const auto* problem = std::get_if<std::string>(&read)) {
      complain(*problem);
      return exitUsage;
    }
    key = std::get<PairingKey>(read);
  } else {
    // The keyring item the app and `serve` use, made now if there is none yet, exactly as they would.
    // It never prompts: a locked keyring is for the user to unlock, or to go around with a key file.
    PairingKeyLoad stored = loadOrCreatePairingKey(*platform.keychain);
    switch (stored.outcome) {
      case PairingKeyLoad::Outcome::loaded:
        break;
      case PairingKeyLoad::Outcome::locked:
        complain(lockedKeyringText);
        return exitFailed;
      case PairingKeyLoad::Outcome::failed:
        complain(std::string(WireError(WireError::key).message()));
        return exitFailed;
    }
    key = stored.key;
    wipe(stored.key);
  }
  std::string host;
  if (options.host) {
    host = *options.host;
  } else {
    host = macHostName(*platform.hostName);
  }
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
