#pragma once
// Tells a running companion that the login keyring changed, so that a key replaced by another program of this
// user (quillmote pair --new-key, the window's New Pairing Key) takes effect without a restart and without
// polling. Construct and destroy on one thread; the callback runs on the watch's own thread.

#include <functional>

namespace quillmote {

class KeyringWatch {
 public:
  virtual ~KeyringWatch() = default;

  // Starts watching, once; changed runs on the watch's thread after each change to the keyring, and may also
  // run for changes to other items (the caller reads the item again and compares). Without a keyring to
  // watch, nothing ever runs. The destructor stops the watch and waits for a callback under way.
  virtual void watch(std::function<void()> changed) = 0;
};

}  // namespace quillmote
