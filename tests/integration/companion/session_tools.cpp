// See session_tools.hpp.

#include "session_tools.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmote::test {
namespace {

const std::string attributes = "service dev.vintrel.Quillmote.companion account pairing";

std::string lineAfter(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

}  // namespace

CommandResult runCommand(const std::string& command, const std::string& input) {
  // The input goes through a private temporary file, so the command never waits on a pipe we also read.
  char inputPath[] = "/tmp/quillmote-companion-input.XXXXXX";
  const int fd = mkstemp(inputPath);
  if (fd < 0) return {};
  if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    unlink(inputPath);
    return {};
  }
  close(fd);
  CommandResult result;
  const std::string full = command + " <" + inputPath;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  unlink(inputPath);
  return result;
}

CommandResult lookUpWithSecretTool() {
  return runCommand("secret-tool lookup " + attributes + " 2>/dev/null");
}

int pairingItemCount() {
  // search prints one "[/org/freedesktop/secrets/...]" header per item, on stdout or stderr by version.
  const auto found = runCommand("secret-tool search --all " + attributes + " 2>&1");
  int count = 0;
  std::istringstream lines(found.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("[/", 0) == 0) ++count;
  }
  return count;
}

void clearPairingItems() {
  runCommand("secret-tool clear " + attributes + " 2>/dev/null");
}

void storeWithSecretTool(const Bytes& secret) {
  runCommand("secret-tool store --label='pairing key from elsewhere' " + attributes,
             std::string(secret.begin(), secret.end()));
}

ProbeResult runProbe(const std::string& environment) {
  const auto ran = runCommand(environment + " " QUILLMOTE_COMPANION_PROBE " 2>/dev/null");
  return {ran.status, lineAfter(ran.output, "state: "), lineAfter(ran.output, "key: ")};
}

}  // namespace quillmote::test
