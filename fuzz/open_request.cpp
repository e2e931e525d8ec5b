// Opening and decoding a received payload under a fixed key and challenge, as the connection handler does;
// and, for the same bytes taken as a plaintext, sealing then opening must decode exactly as decoding them
// does.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "wire/aes_gcm.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace {

using namespace quillmote;

const PairingKey key = [] {
  PairingKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}();
const Bytes challenge(challengeSize, 0x5C);

// What decoding gave: the request's fields, or which kind of failure.
struct Outcome {
  int failure = 0;  // 0 decoded, 1 WireError, 2 JSON error
  std::optional<DeckRequest> request;
  bool operator==(const Outcome& o) const {
    if (failure != o.failure) return false;
    if (!request) return !o.request;
    return o.request && request->action == o.request->action && request->value == o.request->value;
  }
};

template <class F>
Outcome attempt(F&& decode) {
  try {
    return Outcome{.failure = 0, .request = decode()};
  } catch (const WireError&) {
    return Outcome{.failure = 1, .request = std::nullopt};
  } catch (const nlohmann::json::exception&) {
    return Outcome{.failure = 2, .request = std::nullopt};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  (void)attempt([&] { return Wire::open<DeckRequest>(input, key, challenge, SealDirection::request); });
  try {
    (void)Wire::open<DeckReply>(input, key, challenge, SealDirection::reply);
  } catch (const WireError&) {
  } catch (const nlohmann::json::exception&) {
  }

  Bytes sealed(size + sealOverhead);
  const std::uint8_t direction = 0x00;
  const ByteView aad[] = {challenge, ByteView(&direction, 1)};
  Wire::gcmSeal(sealed, input, key, Wire::GcmNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, aad);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome direct = attempt([&] { return fromJson<DeckRequest>(text); });
  const Outcome opened =
      attempt([&] { return Wire::open<DeckRequest>(sealed, key, challenge, SealDirection::request); });
  if (!(direct == opened)) std::abort();
  return 0;
}
