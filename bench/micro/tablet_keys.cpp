// What opening a request with a set of tablet keys costs: the right key first (what a tablet's address gets
// after its first request), the right key last of 32 (a first request, from an address never seen), and no
// key of 32 (a stranger); beside them one open with the right key and one with a wrong key, whose difference
// is mostly the wrong key's setting into the thread's cipher context (a failed open leaves the context to be
// keyed afresh).

#include "net/tablet_keys.hpp"

#include <benchmark/benchmark.h>

#include <vector>

#include "wire/random.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"

namespace {

using namespace quillmote;

const PairingKey right = Wire::makeKey();
const std::array<std::uint8_t, 32> challenge = Wire::randomBytes();
const asio::ip::address peer = asio::ip::make_address("192.168.1.23");

Bytes requestUnder(const PairingKey& key) {
  return Wire::seal(DeckRequest{.action = "jog", .value = 12}, key, challenge, SealDirection::request);
}

// count tablets, the right key the last of them; the address's last tablet kept when remember is set.
std::shared_ptr<const net::TabletKeys> setOf(std::size_t count, bool remember) {
  std::vector<net::TabletKey> keys;
  for (std::size_t i = 0; i < count; ++i) {
    PairingKey key = i + 1 == count ? right : Wire::makeKey();
    keys.push_back({"tablet-" + std::to_string(i), shareKey(key)});
  }
  return std::make_shared<const net::TabletKeys>(std::move(keys),
                                                 remember ? std::make_shared<net::LastOpened>() : nullptr);
}

void openWithTheRightKey(benchmark::State& state) {
  const Bytes sealed = requestUnder(right);
  for (auto _ : state)
    benchmark::DoNotOptimize(Wire::openText(sealed, right, challenge, SealDirection::request));
}

void openWithAWrongKey(benchmark::State& state) {
  const Bytes sealed = requestUnder(Wire::makeKey());
  for (auto _ : state)
    benchmark::DoNotOptimize(Wire::openText(sealed, right, challenge, SealDirection::request));
}

void setRightKeyFirst(benchmark::State& state) {
  const auto keys = setOf(static_cast<std::size_t>(state.range(0)), true);
  const Bytes sealed = requestUnder(right);
  (void)keys->open(sealed, challenge, peer);  // the address's last tablet from here on
  for (auto _ : state) benchmark::DoNotOptimize(keys->open(sealed, challenge, peer));
}

void setRightKeyLast(benchmark::State& state) {
  const auto keys = setOf(static_cast<std::size_t>(state.range(0)), false);
  const Bytes sealed = requestUnder(right);
  for (auto _ : state) benchmark::DoNotOptimize(keys->open(sealed, challenge, peer));
}

void setNoKeyOpens(benchmark::State& state) {
  const auto keys = setOf(static_cast<std::size_t>(state.range(0)), true);
  const Bytes sealed = requestUnder(Wire::makeKey());
  for (auto _ : state) benchmark::DoNotOptimize(keys->open(sealed, challenge, peer));
}

}  // namespace

BENCHMARK(openWithTheRightKey);
BENCHMARK(openWithAWrongKey);
BENCHMARK(setRightKeyFirst)->Arg(1)->Arg(32);
BENCHMARK(setRightKeyLast)->Arg(32);
BENCHMARK(setNoKeyOpens)->Arg(1)->Arg(32);
