// See host_firewall_rules.hpp. ufw keeps its switch in ufw.conf (ENABLED=yes), its default input policy in
// /etc/default/ufw and the user's rules in user.rules and user6.rules; any user may read the first two, the
// rules only where the system leaves them readable. nft is run with nothing but its own standard output and
// error, limited to 5 s; most systems let only root list the ruleset.
#include "platform/linux/linked/host_firewall_rules.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/linux/linked/nft_ruleset.hpp"
#include "platform/process_spawn.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;

// Looks in the host's ufw files and nftables ruleset for what they say about incoming TCP to one
// port. The ufw side reads the switch, then the default policy, then the rules, and stops as soon
// as one settles the question. The nftables side starts an nft program through run(), which
// collects its output within nftLimit, and hands the JSON listing to nft::chainDroppingTcp. Rules
// or a ruleset that cannot be read are reported as such in the finding.
constexpr auto nftLimit = 5s;

// KEY=value lines; quotes around the value are dropped.
std::optional<std::string> setting(const std::filesystem::path& file, const std::string& key) {
  // A file that cannot be opened yields no lines, so it gives the same empty result as a missing
  // key. The first matching line wins; "#ENABLED=yes" does not start with the key and is passed
  // over.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// Takes single ports and low:high ranges, both ends included: with "80,8000:8010" and port 8005,
// the first item fails and the second holds it.
bool portListHolds(const std::string& list, std::uint16_t port) {
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const auto colon = item.find(':');
    try {
      const unsigned long low = std::stoul(item.substr(0, colon));
      const unsigned long high = colon == std::string::npos ? low : std::stoul(item.substr(colon + 1));
      if (low <= port && port <= high) return true;
    } catch (const std::exception&) {
      // not a port or range: it holds nothing
    }
  }
  return false;
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program with its output and error read to the end or until the limit; a late one is killed.
std::optional<Output> run(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  SpawnRequest request{.argv = argv,
                       .input = ChildStream::nullDevice(),
                       .output = ChildStream::descriptor(out[1]),
                       .error = ChildStream::descriptor(err[1])};
  const auto pid = spawnProcess(request);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; otherwise the reads would never see end of file and
  // every run would last to the limit.
  Output result;
  const auto deadline = std::chrono::steady_clock::now() + nftLimit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open = pid ? 2 : 0;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so steady output cannot stretch the limit.
    // Leaving here keeps open above 0, which marks the run as cut off.
    if (left <= 0ms || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // poll ignores a negative descriptor, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (!pid) return std::nullopt;
  // Killed before the wait below, which would otherwise last as long as the program does.
  if (open > 0) ::kill(*pid, SIGKILL);
  int raw = 0;
  ::waitpid(*pid, &raw, 0);
  // -1 covers a run that was cut off or ended by a signal, so neither can pass for exit code 0.
  result.status = open > 0 ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  return result;
}

std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line;
}

}  // namespace

bool ufwRuleAllows(const std::string& line, std::uint16_t port) {
  std::istringstream words(line);
  std::vector<std::string> word;
  for (std::string w; words >> w;) word.push_back(w);
  if (word.size() < 2 || word[0] != "-A" || (word[1] != "ufw-user-input" && word[1] != "ufw6-user-input")) {
    return false;
  }
  // A rule without -p or a port option is not limited by it, so those two start true, while accept
  // needs an explicit -j ACCEPT. "-A ufw-user-input -p tcp --dport 8005 -j ACCEPT" allows 8005 but
  // not 8006.
  bool accept = false;
  bool tcp = true;
  bool portHolds = true;
  for (std::size_t i = 2; i + 1 < word.size(); ++i) {
    const std::string& next = word[i + 1];
    if (word[i] == "-j") accept = next == "ACCEPT";
    if (word[i] == "-p") tcp = next == "tcp" || next == "all";
    if (word[i] == "--dport" || word[i] == "--dports") portHolds = portListHolds(next, port);
  }
  return accept && tcp && portHolds;
}

HostFirewallRules::HostFirewallRules(std::filesystem::path etc,
                                     std::vector<std::filesystem::path> nftPrograms)
    : etc_(std::move(etc)), nftPrograms_(std::move(nftPrograms)) {}

UfwFinding HostFirewallRules::ufw(std::uint16_t port) {
  UfwFinding finding;
  const auto enabled = setting(etc_ / "ufw" / "ufw.conf", "ENABLED");
  if (!enabled) return finding;
  finding.status = *enabled == "yes" ? UfwFinding::Status::active : UfwFinding::Status::inactive;
  if (finding.status != UfwFinding::Status::active) return finding;
  // An absent policy compares unequal to ACCEPT, so the rules decide.
  if (setting(etc_ / "default" / "ufw", "DEFAULT_INPUT_POLICY") == std::optional<std::string>("ACCEPT")) {
    finding.allows = true;
    return finding;
  }
  bool allows = false;
  for (const char* name : {"user.rules", "user6.rules"}) {
    const auto file = etc_ / "ufw" / name;
    std::ifstream in(file);
    if (!in) {
      // Returns before finding.allows is set, even if user.rules already held a matching rule.
      finding.unreadable = file.string();
      return finding;
    }
    for (std::string line; std::getline(in, line);) allows = allows || ufwRuleAllows(line, port);
  }
  finding.allows = allows;
  return finding;
}

NftFinding HostFirewallRules::nftables(std::uint16_t port) {
  NftFinding finding;
  for (const auto& program : nftPrograms_) {
    // Only the first executable program is asked, even if it then fails; with none, the finding
    // keeps its defaults.
    if (::access(program.c_str(), X_OK) != 0) continue;
    const auto listed = run({program.string(), "-j", "list", "ruleset"});
    if (!listed || listed->status != 0) {
      finding.status = NftFinding::Status::unreadable;
      finding.why = listed ? firstLine(listed->err) : "could not be started";
      if (finding.why.empty()) finding.why = "no answer";
      return finding;
    }
    finding.status = NftFinding::Status::read;
    finding.droppingChain = nft::chainDroppingTcp(listed->out, port);
    return finding;
  }
  return finding;
}

}  // namespace quillmote
