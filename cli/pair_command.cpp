// `quillmote pair`: the pairing URL and its QR code.
#include <unistd.h>

#include <cstdio>
#include <variant>

#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "cli/local_host_name.hpp"
#include "cli/qr_output.hpp"
#include "window/qr_matrix.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::cli {

int runPair(const PairOptions& options) {
  if (!options.keyFile) {
    complain("Give the pairing key with --key-file FILE.");
    return exitUsage;
  }
  const KeyFileResult read = readKeyFile(*options.keyFile);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    complain(*problem);
    return exitUsage;
  }
  const std::string host = options.host ? *options.host : localHostName();
  const auto code = PairingCode::make(host, keyText(std::get<PairingKey>(read)));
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
    if (const std::string problem = writeQrPng(*matrix, *options.png); !problem.empty()) {
      complain("Cannot write " + *options.png + ": " + problem);
      return exitFailed;
    }
  }
  return exitOk;
}

}  // namespace quillmote::cli
