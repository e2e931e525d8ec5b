// The test's own focusable window; see x11_test_window.hpp.
#include "x11_test_window.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/linux/desktop/x11_connection.hpp"

namespace quillmote::testing {

// Test helpers that act on the X server the environment names, partly through plain Xlib and
// partly through x11::Connection. The two classes hold a display connection of their own from
// constructor to destructor and throw when none opens; the free functions and the focus code open
// another for the length of a call. Changes are followed by XSync, so the server has handled them
// on return, but a window manager may act on a request later.
TestWindow::TestWindow() : display_(XOpenDisplay(nullptr)), window_(0) {
  if (display_ == nullptr) throw std::runtime_error("no X display");
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 300, 300, 120, 80, 0, 0,
                                BlackPixel(display_, DefaultScreen(display_)));
  // Xlib reads format 32 data as an array of long, so the pid is widened first; a pointer to a
  // 4-byte pid_t would be read past its end where long has 8.
  const long pid = getpid();
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display_, window_, &hints);
  XMapWindow(display_, window_);
  XSync(display_, False);
}

TestWindow::~TestWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void TestWindow::focus() {
  auto connection = x11::Connection::open();
  if (connection && connection->managerOffersActiveWindow()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 presents the request as a pager's, that is, as the user's own wish.
    event.xclient.data.l[0] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(display_, window_);
    // The window must be viewable here, or the server answers with BadMatch.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  }
  XSync(display_, False);
}

bool TestWindow::hasFocus() {
  auto connection = x11::Connection::open();
  if (!connection) return false;
  const auto focused =
      connection->managerOffersActiveWindow() ? connection->activeWindow() : connection->focusWindow();
  // Ownership goes by process, so another window of this process counts as well.
  return focused && connection->belongsTo(*focused, getpid());
}

KeysymRemoved::KeysymRemoved(unsigned long keysym) : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("no X display");
  keycode_ = XKeysymToKeycode(display_, keysym);
  // With the keysym on no key, keycode_ stays 0 and the destructor restores nothing.
  if (keycode_ == 0) return;
  KeySym* current = XGetKeyboardMapping(display_, static_cast<KeyCode>(keycode_), 1, &perKeycode_);
  saved_.assign(current, current + perKeycode_);
  XFree(current);
  // The whole keycode is emptied, so the key's other levels go too until saved_ is written back.
  std::vector<KeySym> none(static_cast<std::size_t>(perKeycode_), NoSymbol);
  XChangeKeyboardMapping(display_, keycode_, perKeycode_, none.data(), 1);
  XSync(display_, False);
}

KeysymRemoved::~KeysymRemoved() {
  if (keycode_ != 0) {
    XChangeKeyboardMapping(display_, keycode_, perKeycode_, saved_.data(), 1);
    XSync(display_, False);
  }
  XCloseDisplay(display_);
}

void minimiseWindowsOf(pid_t pid) {
  auto connection = x11::Connection::open();
  if (!connection) return;
  Display* display = connection->display();
  // Each call only asks the manager; isMinimised() tells when it has complied.
  for (const auto window : connection->windowsOf(pid))
    XIconifyWindow(display, window, DefaultScreen(display));
  XSync(display, False);
}

bool isMinimised(unsigned long window) {
  auto connection = x11::Connection::open();
  if (!connection) return false;
  Display* display = connection->display();
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool iconic = false;
  // A window without the property still gives Success, with a count of 0.
  if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count >= 1) {
    iconic = *reinterpret_cast<long*>(data) == IconicState;
  }
  if (data != nullptr) XFree(data);
  return iconic;
}

void lockKeyboardGroup(unsigned group) {
  auto connection = x11::Connection::open();
  if (!connection) return;
  // The lock is server state and outlasts this connection.
  XkbLockGroup(connection->display(), XkbUseCoreKbd, group);
  XSync(connection->display(), False);
}

void bindEveryEmptyKeycode(unsigned long keysym) {
  auto connection = x11::Connection::open();
  if (!connection) return;
  Display* display = connection->display();
  int first = 0;
  int last = 0;
  XDisplayKeycodes(display, &first, &last);
  int perKey = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey);
  if (map == nullptr) return;
  for (int keycode = first; keycode <= last; ++keycode) {
    bool empty = true;
    // The map holds perKey symbols per keycode: with first 8 and perKey 7, keycode 10 has entries
    // 14 to 20.
    for (int i = 0; i < perKey; ++i) empty = empty && map[(keycode - first) * perKey + i] == NoSymbol;
    KeySym filler = keysym;
    // Nothing here undoes this; the caller has to load a keymap afresh.
    if (empty) XChangeKeyboardMapping(display, keycode, 1, &filler, 1);
  }
  XFree(map);
  XSync(display, False);
}

}  // namespace quillmote::testing
