// See inotify_keyring_watch.hpp. gnome-keyring writes a keyring to a temporary file and renames it over the
// old one, so the folder is watched (a watch on the file would end with the first rename).
#include "platform/linux/linked/inotify_keyring_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace quillmote {

std::filesystem::path InotifyKeyringWatch::defaultFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "keyrings";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local/share/keyrings";
}

InotifyKeyringWatch::InotifyKeyringWatch(std::filesystem::path folder) : folder_(std::move(folder)) {}

InotifyKeyringWatch::~InotifyKeyringWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

void InotifyKeyringWatch::watch(std::function<void()> changed) {
  if (thread_.joinable() || !changed) return;
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0) return;
  // No folder yet means no file-backed keyring: there is nothing to watch, and nothing to be told.
  if (::inotify_add_watch(inotify_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) return;
  thread_ = std::thread([inotify = inotify_, stop = stop_, changed = std::move(changed)] {
    pollfd waits[2] = {{.fd = inotify, .events = POLLIN, .revents = 0},
                       {.fd = stop, .events = POLLIN, .revents = 0}};
    for (;;) {
      if (::poll(waits, 2, -1) < 0) continue;  // EINTR
      if (waits[1].revents != 0) return;
      // One callback for whatever came at once: the reader only needs to know that something did.
      alignas(inotify_event) char events[4096];
      bool any = false;
      while (::read(inotify, events, sizeof events) > 0) any = true;
      if (any) changed();
    }
  });
}

}  // namespace quillmote
