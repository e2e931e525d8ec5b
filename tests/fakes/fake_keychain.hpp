#pragma once
// In-memory tablet items and the item of a single key (absent or holding any bytes), locked, or a keyring
// that fails its reads or its stores. Refuses a name that is not UTF-8, as D-Bus does. Records every call; an
// unlock puts up a prompt unless one is up already, and waits until the test answers it; a cancelled one
// answers false at once, or, held, keeps its answer for the test to deliver late, and its prompt stays up.
// Call from one thread at a time, as the real keychain.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keychain.hpp"

namespace quillmote {

class FakeKeychain final : public Keychain {
 public:
  // The stored item of a single key.
  void setItem(std::optional<Bytes> item) { item_ = std::move(item); }
  // The tablet items, in the order readTablets gives them.
  void setTablets(std::vector<TabletItem> tablets) { tablets_ = std::move(tablets); }
  [[nodiscard]] const std::vector<TabletItem>& tablets() const { return tablets_; }
  // The secret of the one tablet item, when there is exactly one.
  [[nodiscard]] std::optional<Bytes> onlyTabletSecret() const {
    if (tablets_.size() != 1) return std::nullopt;
    return tablets_.front().secret;
  }
  // Changes to tablet items (add, replace, rename, remove) fail while set, as a keyring that fails its
  // stores.
  void setChangeFails(bool fails) { changeFails_ = fails; }
  // Runs before each change to a tablet item or the item of a single key, with its name ("add",
  // "replace", "rename", "remove", "removePairing"); a test may stop the caller there by throwing.
  std::function<void(const std::string&)> beforeChange;
  void setReadFails(bool fails) { readFails_ = fails; }
  void setAddFails(bool fails) { addFails_ = fails; }
  // While locked, reads say so and stores fail; an accepted unlock clears it.
  void setLocked(bool locked) { locked_ = locked; }
  // A withdrawn unlock's answer waits for answerCancelled instead of coming at once: one already on its way
  // when the unlock was withdrawn, false or late.
  void setHoldCancelledAnswers(bool hold) { holdCancelled_ = hold; }

  [[nodiscard]] const std::optional<Bytes>& item() const { return item_; }
  [[nodiscard]] int reads() const { return reads_; }
  [[nodiscard]] int adds() const { return adds_; }
  [[nodiscard]] int replaces() const { return replaces_; }
  [[nodiscard]] int unlocks() const { return unlocks_; }
  [[nodiscard]] int cancels() const { return cancels_; }
  [[nodiscard]] bool unlockPending() const { return static_cast<bool>(pending_); }
  // Whether the prompt is up, and how many were put up.
  [[nodiscard]] bool promptUp() const { return promptUp_; }
  [[nodiscard]] int prompts() const { return prompts_; }

  // Answers the prompt as the user would (accepted unlocks the keyring), on the calling thread: the unlock
  // waiting on it, if any, has the answer. False when no prompt is up.
  bool answerUnlock(bool accepted) {
    if (!promptUp_) return false;
    promptUp_ = false;
    if (accepted) locked_ = false;
    if (pending_) std::exchange(pending_, {})(accepted);
    return true;
  }

  // Delivers the answer of the last cancelled unlock while they are held, as one already on its way when it
  // was cancelled; false when there is none.
  bool answerCancelled(bool accepted) {
    if (!cancelled_) return false;
    std::exchange(cancelled_, {})(accepted);
    return true;
  }

  // Each load of the tablets begins here: this is the read reads() counts.
  TabletsLookup readTablets() override {
    ++reads_;
    if (readFails_) return KeychainFailure{};
    if (locked_) return KeychainLocked{};
    return tablets_;
  }

  KeychainChange removePairingKey() override {
    if (auto refused = refuse("removePairing")) return *refused;
    if (!item_) return KeychainChange::notFound;
    item_.reset();
    return KeychainChange::done;
  }

  KeychainChange addTablet(const TabletItem& tablet) override {
    ++adds_;
    if (auto refused = refuse("add")) return *refused;
    if (addFails_) return KeychainChange::failed;
    if (!utf8(tablet.name)) return KeychainChange::failed;  // as D-Bus, which carries UTF-8 only
    tablets_.push_back(tablet);
    return KeychainChange::done;
  }

  KeychainChange replaceTabletKey(std::string_view id, ByteView secret) override {
    ++replaces_;
    if (auto refused = refuse("replace")) return *refused;
    TabletItem* found = tablet(id);
    if (found == nullptr) return KeychainChange::notFound;
    found->secret.assign(secret.begin(), secret.end());
    return KeychainChange::done;
  }

  KeychainChange renameTablet(std::string_view id, std::string_view name) override {
    if (auto refused = refuse("rename")) return *refused;
    if (!utf8(name)) return KeychainChange::failed;
    TabletItem* found = tablet(id);
    if (found == nullptr) return KeychainChange::notFound;
    found->name = name;
    return KeychainChange::done;
  }

  KeychainChange removeTablet(std::string_view id) override {
    if (auto refused = refuse("remove")) return *refused;
    const auto at =
        std::find_if(tablets_.begin(), tablets_.end(), [&](const TabletItem& t) { return t.id == id; });
    if (at == tablets_.end()) return KeychainChange::notFound;
    tablets_.erase(at);
    return KeychainChange::done;
  }

  KeychainLookup readPairingKey() override {
    if (readFails_) return KeychainFailure{};
    if (locked_) return KeychainLocked{};
    if (!item_) return KeychainNotFound{};
    return *item_;
  }

  // Like the Secret Service, a second add would make a second item; refusing it makes such a call visible.
  bool addPairingKey(ByteView secret) override {
    ++adds_;
    if (addFails_ || locked_ || item_) return false;
    item_ = Bytes(secret.begin(), secret.end());
    return true;
  }

  KeychainReplace replacePairingKey(ByteView secret) override {
    ++replaces_;
    if (locked_) return KeychainReplace::locked;
    if (addFails_) return KeychainReplace::failed;
    item_ = Bytes(secret.begin(), secret.end());
    return KeychainReplace::replaced;
  }

  void unlock(KeychainUnlocked done) override {
    ++unlocks_;
    if (pending_) std::exchange(pending_, {})(false);
    if (!promptUp_) ++prompts_;
    promptUp_ = true;
    pending_ = std::move(done);
  }

  // As the real keychain: the withdrawn unlock's done runs with false (here at once, on this thread).
  void cancelUnlock() override {
    if (!pending_) return;
    ++cancels_;
    if (holdCancelled_) {
      cancelled_ = std::exchange(pending_, {});
    } else {
      std::exchange(pending_, {})(false);
    }
  }

 private:
  // Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF), as GLib checks it.
  static bool utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const std::size_t length = lead < 0x80                   ? 1
                                 : lead >= 0xc2 && lead < 0xe0 ? 2
                                 : lead >= 0xe0 && lead < 0xf0 ? 3
                                 : lead >= 0xf0 && lead < 0xf5 ? 4
                                                               : 0;
      if (length == 0 || at + length > text.size()) return false;
      char32_t point = length == 1 ? lead : lead & (0x7f >> length);
      for (std::size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[at + next]);
        if ((byte & 0xc0) != 0x80) return false;
        point = (point << 6) | (byte & 0x3f);
      }
      const bool shortest = length < 3 || (length == 3 ? point >= 0x800 : point >= 0x10000);
      if (!shortest || (point >= 0xd800 && point < 0xe000) || point > 0x10ffff) return false;
      at += length;
    }
    return true;
  }
  std::optional<KeychainChange> refuse(const std::string& change) {
    if (beforeChange) beforeChange(change);
    if (locked_) return KeychainChange::locked;
    if (changeFails_) return KeychainChange::failed;
    return std::nullopt;
  }
  TabletItem* tablet(std::string_view id) {
    for (auto& t : tablets_) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  std::optional<Bytes> item_;
  std::vector<TabletItem> tablets_;
  bool changeFails_ = false;
  bool readFails_ = false;
  bool addFails_ = false;
  bool locked_ = false;
  bool holdCancelled_ = false;
  int reads_ = 0;
  int adds_ = 0;
  int replaces_ = 0;
  int unlocks_ = 0;
  int cancels_ = 0;
  int prompts_ = 0;
  bool promptUp_ = false;
  KeychainUnlocked pending_;
  KeychainUnlocked cancelled_;
};

}  // namespace quillmote
