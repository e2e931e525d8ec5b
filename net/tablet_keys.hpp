#pragma once
// The keys of the paired tablets, as one exchange tries them: first the key that last opened a request from
// the same address, then the others in their order. A set is made once per change of the tablets (never
// changed after, so any network thread may read it at once) and shared by every exchange that uses it; each
// key's bytes are held once (SharedKey). Which key last opened from an address is kept apart (LastOpened),
// shared from one set to the next, so a change of the tablets costs no tablet its first-try; it is looked up
// by tablet id in the set of the moment, so a removed tablet's key is never tried again.

#include <asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wire/bytes.hpp"
#include "wire/seal.hpp"
#include "wire/shared_key.hpp"

namespace quillmote::net {

struct TabletKey {
  std::string id;  // the tablet's id (companion/tablet_keyring.hpp); what LastOpened remembers
  SharedKey key;
};

// Which tablet last opened a request from each address. Thread-safe: one short lock per look-up and per
// note. Holds at most `bound` addresses: past that it starts afresh (a tablet then only loses its first try).
class LastOpened {
 public:
  static constexpr std::size_t bound = 1024;

  [[nodiscard]] std::optional<std::string> tabletAt(const asio::ip::address& peer) const;
  void note(const asio::ip::address& peer, std::string_view tablet);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<asio::ip::address, std::string> byAddress_;
};

class TabletKeys {
 public:
  // The most keys a set holds, so that a request that none opens costs at most this many opens.
  static constexpr std::size_t most = 32;

  // keys: in the order they are tried after the address's last one; at most `most` are given (the caller's
  // rule; of more, only the first `most` are kept), and one without a key is dropped. lastOpened: shared
  // with the sets before and after this one; null keeps none.
  TabletKeys(std::vector<TabletKey> keys, std::shared_ptr<LastOpened> lastOpened);

  // The request opened (challenge ‖ request direction as associated data) with the first key that opens
  // it, tried in the order above, each at most once; the tablet it came from is noted for peer. Nothing
  // when no key opens it (WireError::key for every key) — then it cost one open per key. Throws what
  // Wire::open throws for a plaintext that opens but does not decode.
  struct Opened {
    DeckRequest request;
    const TabletKey* tablet;  // valid as long as this set
  };
  [[nodiscard]] std::optional<Opened> open(ByteView payload, ByteView challenge,
                                           const asio::ip::address& peer) const;

  [[nodiscard]] const std::vector<TabletKey>& keys() const { return keys_; }

 private:
  std::vector<TabletKey> keys_;
  std::shared_ptr<LastOpened> lastOpened_;
};

// A set of one key (the tablet side's tests, a key file): id as given.
[[nodiscard]] std::shared_ptr<const TabletKeys> oneTabletKey(SharedKey key, std::string id = {});

}  // namespace quillmote::net
