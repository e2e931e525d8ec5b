// See doctor_report.hpp. Each check turns one service's answer into its line; the texts name the command or
// setting that helps, as a user would type it.
#include "cli/doctor_report.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "backend/bus_notice.hpp"
#include "platform/accessibility_tree.hpp"
#include "platform/accessibility_trust.hpp"
#include "platform/firewall_rules.hpp"
#include "platform/keychain.hpp"
#include "platform/mdns_responder.hpp"
#include "platform/port_holders.hpp"
#include "platform/resolve_apps.hpp"
#include "wire/bytes.hpp"
#include "wire/port.hpp"
#include "wire/shared_key.hpp"

namespace quillmote::cli {
namespace {

// The bound of each call to Resolve over the accessibility bus, as the menu press has it.
constexpr std::chrono::milliseconds busTimeout{250};

// Takes the text without its prefix, which DoctorLine::shown() adds. A check that could not be
// made is also reported through here, so it leaves the exit status at 0.
DoctorLine ok(std::string text) {
  return {.problem = false, .text = std::move(text)};
}
DoctorLine problem(std::string text) {
  return {.problem = true, .text = std::move(text)};
}

// The separator goes in front of an item once there is text before it, so "a" and "b" give "a, b",
// one item stands alone and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string all;
  for (const auto& item : items) all += (all.empty() ? "" : ", ") + item;
  return all;
}

// Which of this user's companions a listener is, if it is one.
std::optional<std::string> companionKind(const PortListener& listener) {
  if (!isCompanionCommand(listener.program, listener.arguments)) return std::nullopt;
  // Reached only for a listener that isCompanionCommand accepted, so a program with another name
  // than "quillmote" is taken for the window here.
  return listener.program == "quillmote" ? "quillmote serve" : "the Quillmote Companion window";
}

// Sorts a listener by two facts, whether its user is this one and whether its process ID is known,
// because they decide what the user can do: start the companion, stop a program, search for it as
// root, or ask somebody else.
DoctorLine portLine(DoctorServices& services, std::uint16_t port) {
  const std::string tcp = "TCP port " + std::to_string(port);
  const auto listener = services.ports.listenerOn(port);
  if (!listener) return ok(tcp + " is free for the companion");
  // Empty when the process ID is unknown, so the texts below can append it without a test of their
  // own.
  const std::string process = listener->pid ? " (process " + std::to_string(*listener->pid) + ")" : "";
  // Both conditions are needed: the program and its arguments are judged only for a process of
  // this user that was found. Both ways through this block return, so the later test of the same
  // user means that the process ID is missing.
  if (listener->uid == services.user && listener->pid) {
    if (const auto kind = companionKind(*listener)) {
      return ok(tcp + " is held by this user's companion, " + *kind + process);
    }
    return problem(tcp + " is held by " + listener->program + process +
                   "; stop that program, then start the companion");
  }
  // Run as root because ss names the processes of other users only to root. For port 5000 the
  // filter reads 'sport = :5000', quoted so that the shell passes it on as one argument.
  const std::string find = "`sudo ss -ltnp 'sport = :" + std::to_string(port) + "'`";
  if (listener->uid == services.user) {
    return problem(tcp +
                   " is held by a program of this user that could not be found (in another namespace or "
                   "container, say); find it with " +
                   find + " and stop it");
  }
  const std::string owner = "user ID " + std::to_string(listener->uid);
  // The program is named only when its process was found; otherwise the last text gives just the
  // owner's user ID and the command that finds it.
  if (listener->pid) {
    return problem(tcp + " is held by " + listener->program + process + " of another user (" + owner +
                   "); ask them to stop it, or stop it as root");
  }
  return problem(tcp + " is held by a program of another user (" + owner +
                 "), which this user may not look at; find it with " + find + " and have it stopped");
}

DoctorLine mdnsLine(DoctorServices& services) {
  const auto answer = services.mdns.answer();
  // The way round that both problems below end with: pairing by address does not depend on the
  // .local name being answered.
  const std::string byAddress =
      "pair by address instead: `quillmote pair --addresses`, then `quillmote pair "
      "--host ADDRESS`";
  if (!answer) {
    return problem("no mDNS responder answers for " + services.hostName +
                   ".local, so the tablet cannot find this computer by that name; start one (`sudo systemctl "
                   "enable --now avahi-daemon`), or " +
                   byAddress);
  }
  // An answer without addresses is kept apart from no answer at all, since the responder already
  // runs and starting it would not help; its configuration is what to look at.
  if (answer->addresses.empty()) {
    return problem("the mDNS responder answers for " + answer->name +
                   " but gives it no address; check avahi-daemon's interfaces (allow-interfaces in "
                   "/etc/avahi/avahi-daemon.conf), or " +
                   byAddress);
  }
  return ok("an mDNS responder answers for " + answer->name + " with " + join(answer->addresses));
}

DoctorLine ufwLine(DoctorServices& services, std::uint16_t port) {
  const std::string tcp = "TCP " + std::to_string(port);
  // "Quillmote" is a ufw application profile, and a profile stands for fixed ports, so it is
  // offered only for the default port. Another port gets a rule by number, e.g. `sudo ufw allow
  // 5001/tcp` for 5001.
  const std::string allow =
      port == Wire::port ? "`sudo ufw allow Quillmote`" : "`sudo ufw allow " + std::to_string(port) + "/tcp`";
  const UfwFinding ufw = services.firewall.ufw(port);
  switch (ufw.status) {
    case UfwFinding::Status::absent:
      return ok("ufw is not installed");
    case UfwFinding::Status::inactive:
      return ok("ufw is installed but not active");
    case UfwFinding::Status::active:
      break;
  }
  // allows has three states: empty when the rules could not be read, otherwise true or false. The
  // empty state must be handled first, as the next line dereferences it. Unlike unreadable
  // nftables rules, it counts as a problem, because ufw is known to be active.
  if (!ufw.allows) {
    return problem("ufw is active and its rules (" + ufw.unreadable +
                   ") cannot be read as this user; check that `sudo ufw status` lets " + tcp +
                   " in, or let it in: " + allow);
  }
  if (*ufw.allows) return ok("ufw is active and lets " + tcp + " in");
  return problem("ufw is active without a rule for " + tcp + "; let it in: " + allow);
}

DoctorLine nftLine(DoctorServices& services, std::uint16_t port) {
  const std::string tcp = "TCP " + std::to_string(port);
  const NftFinding nft = services.firewall.nftables(port);
  switch (nft.status) {
    case NftFinding::Status::absent:
      return ok("nftables rules not checked: nft is not installed");
    // Not being allowed to list the rules is reported as ok, so an ordinary user's run does not
    // end with status 1 for that alone; the text still says that nothing was checked and how to
    // check it.
    case NftFinding::Status::unreadable:
      return ok("nftables rules not checked: this user may not list them (nft: " + nft.why +
                "); to check, run `sudo nft list ruleset` and look for an input chain that drops " + tcp);
    case NftFinding::Status::read:
      break;
  }
  if (!nft.droppingChain) return ok("no nftables input chain drops " + tcp);
  // The suggested command uses `insert`, which puts the rule at the start of the chain; `add`
  // would append it behind the rule that drops the packet, where it would never be reached. The
  // chain's text goes into the command unchanged, so it must be in the form nft accepts there.
  return problem("the nftables chain " + *nft.droppingChain + " drops " + tcp +
                 "; let it in, e.g. `sudo nft insert rule " + *nft.droppingChain + " tcp dport " +
                 std::to_string(port) + " accept` (or with the firewall tool that made the chain)");
}

std::string tabletCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " tablet" : " tablets");
}

// "A", "A and B", "A, B and C", each name in quotes.
std::string quotedNames(const std::vector<std::string>& names) {
  std::string all;
  for (std::size_t at = 0; at < names.size(); ++at) {
    // The last name is the one with at + 1 equal to the size. With three names, the second (at =
    // 1) gets ", " in front and the third (at = 2) gets " and ".
    if (at > 0) all += at + 1 == names.size() ? " and " : ", ";
    all += "\"" + names[at] + "\"";
  }
  return all;
}

// The tablets' items, read as they are: the doctor changes nothing, so an item of a single key that earlier
// versions kept is only said to become a tablet at the companion's next start.
DoctorLine tabletsLine(std::vector<TabletItem>& tablets) {
  // Only names are collected, so the texts can be built after the keys have been wiped.
  std::vector<std::string> misfits;
  for (auto& tablet : tablets) {
    // The size is compared before the wipe, and the loop finishes before any return, so every key
    // is wiped whichever line results. The texts below spell the size out as 32 bytes and must be
    // changed along with pairingKeySize.
    if (tablet.secret.size() != pairingKeySize) misfits.push_back(tablet.name);
    wipe(tablet.secret);
  }
  const std::string holds =
      "the login keyring is unlocked and holds the keys of " + tabletCount(tablets.size());
  if (misfits.empty()) return ok(holds);
  if (misfits.size() == 1) {
    return problem(holds + ", but the key of " + quotedNames(misfits) +
                   " is not 32 bytes; make a new one with `quillmote pair --new-key --tablet NAME` (that "
                   "tablet must then scan the new code)");
  }
  return problem(holds + ", but the keys of " + quotedNames(misfits) +
                 " are not 32 bytes; make new ones with `quillmote pair --new-key --tablet NAME` (each of "
                 "those tablets must then scan its new code)");
}

// Reads the tablets first and the single old key only when there are none, so an old key left
// beside paired tablets does not affect the line. Both lookups can find the keyring locked or out
// of reach, which is why those two texts are prepared up front.
DoctorLine keyringLine(DoctorServices& services) {
  const std::string keyFile = "or give serve the key with --key-file FILE";
  const std::string locked =
      "the login keyring is locked; unlock it (by logging in to the desktop, or with Seahorse), " + keyFile;
  const std::string unreachable =
      "the login keyring cannot be reached (no Secret Service in this session?); run this in the desktop "
      "session with its keyring, " +
      keyFile;
  TabletsLookup tablets = services.keychain.readTablets();
  if (std::holds_alternative<KeychainLocked>(tablets)) return problem(locked);
  if (std::holds_alternative<KeychainFailure>(tablets)) return problem(unreachable);
  // std::get throws on any other alternative, so the locked and failed lookups must have returned
  // before this. Taking a reference matters too: tabletsLine then wipes the keys in the lookup
  // itself and not in a copy.
  auto& items = std::get<std::vector<TabletItem>>(tablets);
  if (!items.empty()) return tabletsLine(items);

  KeychainLookup old = services.keychain.readPairingKey();
  if (auto* bytes = std::get_if<Bytes>(&old)) {
    // Measured before the wipe and kept, so the key is gone before either text is built.
    const bool fits = bytes->size() == pairingKeySize;
    wipe(*bytes);
    if (fits) {
      return ok(
          "the login keyring is unlocked and holds the pairing key of an earlier version, which becomes "
          "the tablet \"Tablet 1\" at the companion's next start (a tablet paired with it keeps working)");
    }
    return problem(
        "the login keyring holds no tablet key, and the pairing key of an earlier version in it is not 32 "
        "bytes; add a tablet with `quillmote pair --add NAME` (the tablet must then scan its code)");
  }
  if (std::holds_alternative<KeychainNotFound>(old)) {
    return problem(
        "the login keyring holds no tablet key yet; start the companion once (Start Companion, or "
        "`quillmote serve`), which makes one, or add a tablet with `quillmote pair --add NAME`");
  }
  // The second lookup is a call of its own and may end differently from the first, for instance
  // when the keyring is locked in between, so its outcomes are tested again.
  if (std::holds_alternative<KeychainLocked>(old)) return problem(locked);
  return problem(unreachable);
}

DoctorLine accessLine(DoctorServices& services) {
  // An empty DISPLAY is treated like a missing one, and the trust service is not asked in either
  // case.
  if (!services.display || services.display->empty()) {
    return problem(
        "DISPLAY is not set, so no key press can reach Resolve; run this in the desktop session (for "
        "the user service: `systemctl --user import-environment DISPLAY`)");
  }
  if (services.trust.isTrusted()) {
    return ok("the display " + *services.display + " answers and the session's accessibility switch is on");
  }
  // isTrusted() gives a single yes or no for the display and the switch together, so a no cannot
  // tell which one failed and the text has to cover both.
  return problem("the display " + *services.display +
                 " does not answer or the session's accessibility switch is off; check that DISPLAY is this "
                 "desktop's, and turn on assistive technologies in the desktop's accessibility settings (or "
                 "`gsettings set org.gnome.desktop.interface toolkit-accessibility true`)");
}

DoctorLine resolveLine(const std::optional<ResolveApp>& app) {
  if (app) {
    return ok("DaVinci Resolve runs as this user (process " + std::to_string(app->pid) + ")");
  }
  return problem(
      "DaVinci Resolve is not running as this user; open it (another user's Resolve does not count)");
}

// Only asked while Resolve runs and access is on (asking for the bus starts it); otherwise the lines above
// say what is wrong.
DoctorLine busLine(DoctorServices& services, const std::optional<ResolveApp>& app, bool trusted) {
  // Both skipped checks count as ok: their cause already has a problem line of its own, and one
  // fault should not be reported twice.
  if (!app) return ok("Resolve on the accessibility bus not checked: Resolve is not running");
  if (!trusted) return ok("Resolve on the accessibility bus not checked: accessibility access is off");
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new BusPresence value here. Only unreachable leaves the switch and gets the text at the end.
  switch (services.tree.presence(app->pid, busTimeout)) {
    case BusPresence::present:
      return ok("DaVinci Resolve (process " + std::to_string(app->pid) +
                ") is on the accessibility bus, so \"ripple\" can press its Edit menu");
    case BusPresence::absent:
      return problem(notOnBusNotice(app->pid));
    case BusPresence::joining:
      return problem("DaVinci Resolve (process " + std::to_string(app->pid) +
                     ") started moments ago and is not on the accessibility bus yet; run this again in a few "
                     "seconds");
    case BusPresence::unreachable:
      break;
  }
  return problem(
      "the accessibility bus does not answer, so \"ripple\" cannot press Resolve's Edit menu; log out and in "
      "again, or restart the desktop's accessibility service (at-spi-bus-launcher)");
}

DoctorLine scriptLine(DoctorServices& services) {
  const ScriptAnswer answer = services.scriptStatus();
  if (answer.reply.ok) {
    // The project is optional even in a good reply; without it the line ends after "answers".
    return ok("Resolve's external scripting answers" +
              (answer.reply.project ? " (project " + *answer.reply.project + ")" : std::string()));
  }
  const std::string setting =
      "in Resolve Studio set Preferences → System → General → External scripting using to Local, and open a "
      "project";
  // When the message did not come from the script itself, it may say nothing about Resolve, so the
  // setting to look at is added here.
  if (!answer.fromScript) {
    return problem("the Resolve script did not answer: " + answer.reply.message + "; " + setting);
  }
  // The script's own text says what Resolve lacks (open, the setting, a project).
  return problem("Resolve's external scripting does not answer: " + answer.reply.message);
}

}  // namespace

std::vector<DoctorLine> runDoctorChecks(DoctorServices& services, std::uint16_t port) {
  // A braced list is evaluated from left to right, so the services are asked in the order in which
  // the lines appear; arguments of an ordinary function call would not promise that.
  std::vector<DoctorLine> lines{portLine(services, port), mdnsLine(services), ufwLine(services, port),
                                nftLine(services, port), keyringLine(services)};
  const DoctorLine access = accessLine(services);
  lines.push_back(access);
  // Looked up once and shared by the next two lines, so both speak of the same process even if
  // Resolve starts or quits meanwhile.
  const std::optional<ResolveApp> app = services.resolve.first();
  lines.push_back(resolveLine(app));
  // accessLine gives an ok line only after isTrusted() said yes, so the absence of a problem
  // serves as the trusted flag without asking again.
  lines.push_back(busLine(services, app, !access.problem));
  lines.push_back(scriptLine(services));
  return lines;
}

int doctorExitStatus(const std::vector<DoctorLine>& lines) {
  // any_of is false for an empty list, so no lines at all also give 0.
  return std::any_of(lines.begin(), lines.end(), [](const DoctorLine& line) { return line.problem; }) ? 1 : 0;
}

}  // namespace quillmote::cli
