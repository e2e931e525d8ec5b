// Opening and decoding a received payload under a fixed key and challenge, as the connection handler does;
// and, for the same bytes taken as a plaintext, sealing then opening must decode exactly as decoding them
// does. Both payloads also go through the key set an exchange tries (three tablets, the fixed key the
// middle one, from addresses whose last tablet is another, that one, or none): it must come to what the
// fixed key alone comes to, and name the middle tablet whenever it opens.

#include <array>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "net/tablet_keys.hpp"
#include "wire/aes_gcm.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"
#include "wire/wire_error.hpp"

namespace {

using namespace quillmote;

PairingKey keyFrom(std::uint8_t first) {
  PairingKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

const PairingKey key = keyFrom(0x40);
const Bytes challenge(challengeSize, 0x5C);

constexpr const char* rightTablet = "right";
const std::shared_ptr<const net::TabletKeys> tablets = [] {
  auto lastOpened = std::make_shared<net::LastOpened>();
  lastOpened->note(asio::ip::make_address("10.0.0.1"), "before");
  lastOpened->note(asio::ip::make_address("10.0.0.2"), rightTablet);
  std::vector<net::TabletKey> keys;
  for (const auto& [id, first] :
       {std::pair{"before", 0x10}, std::pair{rightTablet, 0x40}, std::pair{"after", 0x70}}) {
    PairingKey k = keyFrom(static_cast<std::uint8_t>(first));
    keys.push_back({id, shareKey(k)});
  }
  return std::make_shared<const net::TabletKeys>(std::move(keys), lastOpened);
}();
const std::array<asio::ip::address, 3> peers = {asio::ip::make_address("10.0.0.1"),
                                                asio::ip::make_address("10.0.0.2"),
                                                asio::ip::make_address("10.0.0.3")};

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

// What the key set comes to for payload, in the fixed key's terms: no tablet's key is a WireError.
Outcome throughTablets(ByteView payload, const asio::ip::address& peer) {
  return attempt([&] {
    auto opened = tablets->open(payload, challenge, peer);
    if (!opened) throw WireError(WireError::key);
    if (opened->tablet->id != rightTablet) std::abort();
    return opened->request;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const asio::ip::address& peer = peers[size % peers.size()];
  const Outcome received =
      attempt([&] { return Wire::open<DeckRequest>(input, key, challenge, SealDirection::request); });
  if (!(throughTablets(input, peer) == received)) std::abort();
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
  if (!(throughTablets(sealed, peer) == opened)) std::abort();
  return 0;
}
