#pragma once
// What `quillmote doctor` checks and says: one line per check, "ok: " or "problem: " and, for a problem, what
// to do. Asks only the services it is given (fakes in tests), changes nothing, and never prompts. Use from
// one thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/script_bridge.hpp"

namespace quillmote {

class AccessibilityTree;
class AccessibilityTrust;
class FirewallRules;
class Keychain;
class MdnsResponder;
class PortHolders;
class ResolveApps;

namespace cli {

struct DoctorServices {
  PortHolders& ports;
  MdnsResponder& mdns;
  FirewallRules& firewall;
  Keychain& keychain;  // asked without a prompt
  AccessibilityTrust& trust;
  ResolveApps& resolve;
  AccessibilityTree& tree;                     // asked only while the accessibility switch is on
  std::function<ScriptAnswer()> scriptStatus;  // runs the Resolve script once for "status"
  uid_t user;                                  // this process's user
  std::string hostName;                        // this machine's name, without .local
  std::optional<std::string> display;          // DISPLAY, when set
};

struct DoctorLine {
  bool problem = false;
  std::string text;  // without its "ok: " or "problem: "

  [[nodiscard]] std::string shown() const { return (problem ? "problem: " : "ok: ") + text; }
  bool operator==(const DoctorLine&) const = default;
};

// Every check, in this order: the port, the mDNS responder, ufw, nftables, the keyring, the display and the
// accessibility switch, Resolve, Resolve on the accessibility bus (asked only while Resolve runs and access
// is on), its scripting.
[[nodiscard]] std::vector<DoctorLine> runDoctorChecks(DoctorServices& services, std::uint16_t port);

// 0 when no line is a problem, 1 otherwise.
[[nodiscard]] int doctorExitStatus(const std::vector<DoctorLine>& lines);

}  // namespace cli
}  // namespace quillmote
