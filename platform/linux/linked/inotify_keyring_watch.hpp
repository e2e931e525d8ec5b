#pragma once
// The keyring watch on inotify: gnome-keyring saves a file-backed keyring ($XDG_DATA_HOME/keyrings, by
// default
// ~/.local/share/keyrings) each time one of its items changes, so the file's change is the item's. One thread
// blocked in poll(2) on the inotify descriptor and a stop descriptor: no CPU while nothing changes.

#include <filesystem>
#include <thread>

#include "platform/keyring_watch.hpp"

namespace quillmote {

class InotifyKeyringWatch final : public KeyringWatch {
 public:
  // folder: the keyrings' folder; by default the one gnome-keyring uses for this user.
  explicit InotifyKeyringWatch(std::filesystem::path folder = defaultFolder());
  ~InotifyKeyringWatch() override;
  InotifyKeyringWatch(const InotifyKeyringWatch&) = delete;
  InotifyKeyringWatch& operator=(const InotifyKeyringWatch&) = delete;

  void watch(std::function<void()> changed) override;

  [[nodiscard]] static std::filesystem::path defaultFolder();

 private:
  std::filesystem::path folder_;
  int inotify_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace quillmote
