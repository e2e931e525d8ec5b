#pragma once
// Posts key presses and releases straight to Resolve's X11 window (XSendEvent), so that no key can land in
// another application even when the focus moves meanwhile, on the key, group and level where the current
// keyboard layout has the keysym (or a spare keycode bound for the burst). Keeps its X connection (shared
// with X11ResolveApps) between calls: use from one thread, the desktop thread.

#include <functional>
#include <memory>

#include "platform/key_poster.hpp"
#include "platform/linux/desktop/x11_connection.hpp"

namespace quillmote {

class X11KeyPoster final : public KeyPoster {
 public:
  // beforeSend runs between finding the window and sending to it: a test's door to take the window away in
  // between, as a Resolve quitting at that moment would.
  explicit X11KeyPoster(
      std::shared_ptr<x11::KeptConnection> display = std::make_shared<x11::KeptConnection>(),
      std::function<void()> beforeSend = {})
      : display_(std::move(display)), beforeSend_(std::move(beforeSend)) {}

  // Addresses the focused window when it is inside Resolve's window, otherwise Resolve's topmost window.
  // couldNotCreate, with nothing sent, when the keysym is NoSymbol, is on no key and no spare keycode is
  // left, no display is reachable or Resolve has no window; couldNotCreate too when the server refused the
  // send (the window went between the look-up and the send, or the server went), since then the key did not
  // reach Resolve. tooLate, with nothing sent, when the deadline passed by the time the look-up's last round
  // trip came back (a server that stood still). A spare keycode bound for the key is put back before it
  // returns, whatever the outcome.
  [[nodiscard]] KeyPostOutcome post(const ResolveApp& app, KeyChord key, Deadline deadline) override;

  // The same checks once, then every press and release of the burst queued and flushed together, with one
  // round trip at the end.
  [[nodiscard]] KeyPostOutcome postRepeated(const ResolveApp& app, KeyChord key, unsigned presses,
                                            Deadline deadline) override;

 private:
  std::shared_ptr<x11::KeptConnection> display_;
  std::function<void()> beforeSend_;
  long pings_ = 0;  // the pings sent to a target that had a spare key bound for it
};

}  // namespace quillmote
