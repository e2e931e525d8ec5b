// How long the companion's keyring calls take against the session's gnome-keyring: readTablets with 1 and
// with 32 tablet items (each call opens its own service connection and session, as the companion's do), and
// the single key's readPairingKey beside it. Runs inside scripts/session-run, on a keyring of its own; not
// part of ctest (see bench/keyring/README.md).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "figures.hpp"
#include "platform/linux/desktop/secret_service_keychain.hpp"

namespace {

using namespace quillmote;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Gives an id of 32 lowercase hex digits, so the buffer needs 33 bytes with the terminator.
// Counting from at + 1 makes idOf(0) 31 zeros and a 1, and the same index gives the same id again
// for the later replace and remove calls.
std::string idOf(int at) {
  char id[33];
  std::snprintf(id, sizeof id, "%032x", at + 1);
  return id;
}

// ms must hold at least one timing, since figuresOf reads its last element.
void print(const char* what, const std::vector<double>& ms) {
  const auto f = bench::figuresOf(ms);
  std::printf("%-34s p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu calls)\n", what, f.p50,
              f.p90, f.p99, f.max, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  bench::printMachine();
  SecretServiceKeychain keychain;
  const auto first = Clock::now();
  const TabletsLookup cold = keychain.readTablets();
  std::printf("first readTablets (no item): %.2f ms\n", msSince(first));
  // The lookup has to succeed and be empty: tablets already stored would add to the counts of
  // exactly 1 and 32 checked below.
  if (!std::holds_alternative<std::vector<TabletItem>>(cold) ||
      !std::get<std::vector<TabletItem>>(cold).empty()) {
    std::fprintf(stderr, "keyring-bench: needs an unlocked keyring without tablet items\n");
    return 1;
  }

  (void)keychain.addPairingKey(Bytes(32, 0x11));
  std::vector<double> pairing;
  for (int call = 0; call < calls; ++call) {
    const auto begin = Clock::now();
    const KeychainLookup read = keychain.readPairingKey();
    // The timing is taken before the result is checked, so the check does not count.
    pairing.push_back(msSince(begin));
    if (!std::holds_alternative<Bytes>(read)) return 1;
  }
  print("readPairingKey, 1 item", pairing);

  int stored = 0;
  std::vector<double> adds;
  for (const int tablets : {1, 32}) {
    // stored carries over between rounds: the first adds one tablet, the second only the 31 still
    // needed, which makes 32 add timings in all.
    for (; stored < tablets; ++stored) {
      const TabletItem tablet{.id = idOf(stored),
                              .name = "Tablet " + std::to_string(stored + 1),
                              .paired = "2027-01-04T05:10:23Z",
                              .secret = Bytes(32, static_cast<std::uint8_t>(stored))};
      const auto begin = Clock::now();
      if (keychain.addTablet(tablet) != KeychainChange::done) return 1;
      adds.push_back(msSince(begin));
    }
    std::vector<double> reads;
    for (int call = 0; call < calls; ++call) {
      const auto begin = Clock::now();
      TabletsLookup read = keychain.readTablets();
      reads.push_back(msSince(begin));
      if (!std::holds_alternative<std::vector<TabletItem>>(read) ||
          std::get<std::vector<TabletItem>>(read).size() != static_cast<std::size_t>(tablets)) {
        std::fprintf(stderr, "keyring-bench: readTablets did not give %d tablets\n", tablets);
        return 1;
      }
    }
    print(("readTablets, " + std::to_string(tablets) + (tablets == 1 ? " tablet" : " tablets")).c_str(),
          reads);
  }
  // With 32 timings p99 falls on index 31 (0.99 * 32 = 31.68, cut), so it equals the max.
  print("addTablet", adds);

  std::vector<double> replaces;
  for (int call = 0; call < 50; ++call) {
    const auto begin = Clock::now();
    // The modulo keeps to ids stored above: with 32 tablets, 50 calls replace the keys of tablets
    // 0 to 17 twice and the others once.
    if (keychain.replaceTabletKey(idOf(call % stored), Bytes(32, 0x5a)) != KeychainChange::done) return 1;
    replaces.push_back(msSince(begin));
  }
  print("replaceTabletKey, among 32", replaces);
  // Takes out what the run added, so that a later run on this keyring passes the check for no
  // tablets at the start.
  for (int at = 0; at < stored; ++at) (void)keychain.removeTablet(idOf(at));
  (void)keychain.removePairingKey();
  return 0;
}
