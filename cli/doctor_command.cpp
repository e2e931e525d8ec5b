// `quillmote doctor`: the checks of doctor_report on this machine's services, one line each on standard
// output. Never prompts (the keyring is only read) and changes nothing; the Resolve script runs once for
// "status", as the companion runs it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "backend/script_bridge.hpp"
#include "cli/commands.hpp"
#include "cli/doctor_report.hpp"
#include "platform/firewall_rules.hpp"
#include "platform/mdns_responder.hpp"
#include "platform/platform.hpp"
#include "platform/port_holders.hpp"

namespace quillmote::cli {

int runDoctor(const DoctorOptions& options) {
  Platform platform = makeLinuxPlatform();
  const auto ports = makeLinuxPortHolders();
  const auto mdns = makeLinuxMdnsResponder();
  const auto firewall = makeLinuxFirewallRules();
  const char* display = std::getenv("DISPLAY");
  DoctorServices services{
      .ports = *ports,
      .mdns = *mdns,
      .firewall = *firewall,
      .keychain = *platform.keychain,
      .trust = *platform.trust,
      .resolve = *platform.resolveApps,
      .tree = *platform.accessibilityTree,
      .scriptStatus =
          [] {
            ScriptBridge bridge{ScriptLocation{}};
            ScriptAnswer answer = bridge.run("status", std::nullopt);
            bridge.end();
            return answer;
          },
      .user = ::getuid(),
      .hostName = platform.hostName->processHostName(),
      .display = display != nullptr ? std::optional<std::string>(display) : std::nullopt,
  };
  const auto lines = runDoctorChecks(services, options.port);
  for (const auto& line : lines) {
    std::printf("%s\n", line.shown().c_str());
  }
  std::fflush(stdout);
  return doctorExitStatus(lines);
}

}  // namespace quillmote::cli
