// See tablet_keys.hpp. A wrong key costs one open and no exception (Wire::openText); only the plaintext of
// the key that opened is decoded.
#include "net/tablet_keys.hpp"

#include <algorithm>
#include <utility>

namespace quillmote::net {

std::optional<std::string> LastOpened::tabletAt(const asio::ip::address& peer) const {
  const std::lock_guard lock(mutex_);
  const auto found = byAddress_.find(peer);
  if (found == byAddress_.end()) return std::nullopt;
  return found->second;
}

void LastOpened::note(const asio::ip::address& peer, std::string_view tablet) {
  const std::lock_guard lock(mutex_);
  if (const auto found = byAddress_.find(peer); found != byAddress_.end()) {
    if (found->second != tablet) found->second.assign(tablet);  // the same tablet again writes nothing
    return;
  }
  if (byAddress_.size() >= bound) byAddress_.clear();
  byAddress_.emplace(peer, std::string(tablet));
}

TabletKeys::TabletKeys(std::vector<TabletKey> keys, std::shared_ptr<LastOpened> lastOpened)
    : keys_(std::move(keys)), lastOpened_(std::move(lastOpened)) {
  std::erase_if(keys_, [](const TabletKey& tablet) { return !tablet.key; });
  // Bounds what a request that opens with none costs, whatever a caller gives.
  if (keys_.size() > most) keys_.resize(most);
}

std::optional<TabletKeys::Opened> TabletKeys::open(ByteView payload, ByteView challenge,
                                                   const asio::ip::address& peer) const {
  // The address's last tablet, if it is in this set; with one key there is no order to choose.
  std::size_t first = keys_.size();
  if (lastOpened_ && keys_.size() > 1) {
    if (const auto last = lastOpened_->tabletAt(peer)) {
      const auto found = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const TabletKey& tablet) { return tablet.id == *last; });
      first = static_cast<std::size_t>(found - keys_.begin());
    }
  }
  const auto tryKey = [&](std::size_t at) {
    return Wire::openText(payload, *keys_[at].key, challenge, SealDirection::request);
  };
  std::size_t at = first;
  std::optional<std::string> text;
  if (first < keys_.size()) text = tryKey(first);
  for (std::size_t i = 0; !text && i < keys_.size(); ++i) {
    if (i == first) continue;
    at = i;
    text = tryKey(i);
  }
  if (!text) return std::nullopt;
  Opened opened{.request = fromJson<DeckRequest>(*text), .tablet = &keys_[at]};
  if (lastOpened_) lastOpened_->note(peer, opened.tablet->id);
  return opened;
}

std::shared_ptr<const TabletKeys> oneTabletKey(SharedKey key, std::string id) {
  std::vector<TabletKey> keys;
  keys.push_back(TabletKey{.id = std::move(id), .key = std::move(key)});
  return std::make_shared<const TabletKeys>(std::move(keys), nullptr);
}

}  // namespace quillmote::net
