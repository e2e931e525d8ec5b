// Cost of sealing and of opening one exchange's typical request and reply (JSON coding included), one thread
// and sixteen threads at once.

#include "wire/seal.hpp"

#include <benchmark/benchmark.h>

#include "wire/random.hpp"

namespace {

using namespace quillmote;

// Times four operations, sealing and opening for a request and for a reply, on fixed sample
// messages. Each function prepares its input before the state loop, so only the seal or open call
// is timed. All threads read the same key and challenge, set once at start-up, while messages and
// sealed bytes are local to each thread.
const PairingKey key = Wire::makeKey();
const std::array<std::uint8_t, 32> challenge = Wire::randomBytes();

DeckRequest typicalRequest() {
  return DeckRequest{.action = "jog", .value = 12};
}

// The dash and the curly apostrophe put multi-byte UTF-8 through the JSON coding too.
DeckReply typicalReply() {
  return DeckReply{.ok = true,
                   .message = "Resolve reported its state.",
                   .project = "Spring Campaign 2026",
                   .timeline = "Edit v3 – Director’s Cut",
                   .clip = "A004_C012_0921XY.mov",
                   .timecode = "01:02:03:04",
                   .page = "edit",
                   .keyboard = true,
                   .viewer = "timeline"};
}

void sealRequest(benchmark::State& state) {
  const DeckRequest request = typicalRequest();
  for (auto _ : state) benchmark::DoNotOptimize(Wire::seal(request, key, challenge, SealDirection::request));
}

void openRequest(benchmark::State& state) {
  // Opening must use the key, challenge and direction of this seal, or authentication fails.
  const Bytes sealed = Wire::seal(typicalRequest(), key, challenge, SealDirection::request);
  for (auto _ : state)
    benchmark::DoNotOptimize(Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request));
}

void sealReply(benchmark::State& state) {
  const DeckReply reply = typicalReply();
  for (auto _ : state) benchmark::DoNotOptimize(Wire::seal(reply, key, challenge, SealDirection::reply));
}

void openReply(benchmark::State& state) {
  const Bytes sealed = Wire::seal(typicalReply(), key, challenge, SealDirection::reply);
  // Counters are summed over threads, so kAvgThreads divides by their number: sixteen threads
  // still report the size of one sealed reply.
  state.counters["payload_bytes"] =
      benchmark::Counter(static_cast<double>(sealed.size()), benchmark::Counter::kAvgThreads);
  for (auto _ : state)
    benchmark::DoNotOptimize(Wire::open<DeckReply>(sealed, key, challenge, SealDirection::reply));
}

}  // namespace

// Wall-clock time, not CPU time, sets the iteration count and the reported rates.
BENCHMARK(sealRequest)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(openRequest)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(sealReply)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(openReply)->Threads(1)->Threads(16)->UseRealTime();
