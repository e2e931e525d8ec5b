// The activation request carries a real server time: a window manager takes a _NET_ACTIVE_WINDOW at time 0
// for a buggy client's (mutter logs it at every activation). The test plays the window manager itself: it
// lists _NET_ACTIVE_WINDOW as supported and holds the root's substructure redirection, so the request comes
// to it. gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

TEST(X11ResolveAppsActivation, TheRequestCarriesTheServersCurrentTimeAndSourceTwo) {
  Display* manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  const Window root = DefaultRootWindow(manager);
  // A window of "Resolve" (this process), mapped before the redirection is taken.
  const Window resolve = XCreateSimpleWindow(manager, root, 0, 0, 100, 100, 0, 0, 0);
  const long pid = getpid();
  XChangeProperty(manager, resolve, XInternAtom(manager, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(manager, resolve);
  const Atom activeWindow = XInternAtom(manager, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(manager, root, XInternAtom(manager, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&activeWindow), 1);
  XSelectInput(manager, root, SubstructureRedirectMask | PropertyChangeMask);
  XSync(manager, False);

  // The server's time before the request, from a change of our own.
  XChangeProperty(manager, resolve, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("resolve"), 7);
  XSync(manager, False);
  Time before = CurrentTime;
  XEvent event;
  while (XCheckTypedEvent(manager, PropertyNotify, &event)) before = event.xproperty.time;

  X11ResolveApps apps;
  apps.activate(ResolveApp{static_cast<pid_t>(pid)});

  bool received = false;
  ASSERT_TRUE(waitUntil([&] {
    while (XPending(manager) > 0) {
      XNextEvent(manager, &event);
      if (event.type == ClientMessage && event.xclient.message_type == activeWindow) received = true;
      if (received) return true;
    }
    return false;
  })) << "no _NET_ACTIVE_WINDOW request came";
  EXPECT_EQ(event.xclient.window, resolve);
  EXPECT_EQ(event.xclient.data.l[0], 2) << "the source: a tool acting for the user";
  EXPECT_NE(event.xclient.data.l[1], 0) << "a timestamp of 0";
  EXPECT_GE(static_cast<Time>(event.xclient.data.l[1]), before);
  XDeleteProperty(manager, root, XInternAtom(manager, "_NET_SUPPORTED", False));
  XCloseDisplay(manager);
}

}  // namespace
}  // namespace quillmote
