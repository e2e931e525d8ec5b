// Synthetic key events addressed to Resolve's window; see x11_key_poster.hpp.
#include "platform/linux/desktop/x11_key_poster.hpp"

#include <X11/Xlib.h>

#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_keysyms.hpp"

namespace quillmote {

KeyPostOutcome X11KeyPoster::post(const ResolveApp& app, std::uint16_t keyCode, std::uint64_t flags,
                                  Deadline deadline) {
  return postRepeated(app, keyCode, flags, 1, deadline);
}

KeyPostOutcome X11KeyPoster::postRepeated(const ResolveApp& app, std::uint16_t keyCode, std::uint64_t flags,
                                          unsigned presses, Deadline deadline) {
  x11::Connection* const connection = display_->get();  // forgets what was noted of a server that went
  const std::optional<x11::WindowId> inFront = display_->takeInFront(app.pid);  // never left for later
  const auto keysym = x11::keysymForMacKeyCode(keyCode);
  if (!keysym || connection == nullptr) return KeyPostOutcome::couldNotCreate;
  Display* display = connection->display();
  KeyCode code = XKeysymToKeycode(display, *keysym);
  if (code == 0) {
    // The kept connection's copy of the keyboard map may be from before the key was mapped.
    connection->reloadKeyboardMap();
    code = XKeysymToKeycode(display, *keysym);
  }
  if (code == 0) return KeyPostOutcome::couldNotCreate;

  // Resolve's window just found in front is the target; else the focus when it is Resolve's (a few round
  // trips); only otherwise are all top-level windows looked through (two or three round trips each).
  x11::WindowId target = 0;
  if (inFront) {
    target = *inFront;  // just found in front by the Resolve look-up; gone meanwhile, the send fails below
  } else if (const auto focus = connection->focusWindow(); focus && connection->belongsTo(*focus, app.pid)) {
    target = *focus;
  } else {
    const auto windows = connection->windowsOf(app.pid);
    if (windows.empty()) return KeyPostOutcome::couldNotCreate;
    target = windows.back();
  }

  if (beforeSend_) beforeSend_();
  // The look-up ended on a round trip, so every error it raised (another client's window going while the tree
  // was walked) has been read: from here on, a trapped error is the send's own.
  connection->refresh();

  XEvent event{};
  XKeyEvent& key = event.xkey;
  key.display = display;
  key.window = target;
  key.root = connection->root();
  key.subwindow = None;
  key.time = CurrentTime;
  key.x = key.y = key.x_root = key.y_root = 1;
  key.same_screen = True;
  key.keycode = code;
  key.state = x11::stateForMacFlags(flags);

  // The last moment to decide: every wait for the server is behind us, and the events below are only queued
  // and flushed. A server that stood still past the deadline gets nothing once it resumes.
  if (hasPassed(deadline)) return KeyPostOutcome::tooLate;
  // Every event goes out in one flush (Xlib writes its buffer early only when it fills, some 180 presses),
  // in order on one connection, so a burst arrives whole and in order.
  for (unsigned i = 0; i < presses; ++i) {
    key.type = KeyPress;
    XSendEvent(display, target, True, KeyPressMask, &event);
    key.type = KeyRelease;
    XSendEvent(display, target, True, KeyReleaseMask, &event);
  }
  XFlush(display);
  // A BadWindow here means the window went after the look-up: the keys reached no one (or, should it go
  // during the burst, only those sent before reached a window that is gone).
  if (!connection->syncWithoutErrors()) return KeyPostOutcome::couldNotCreate;
  return KeyPostOutcome::posted;
}

}  // namespace quillmote
