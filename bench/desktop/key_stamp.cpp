// A stand-in Resolve for the key benchmark: one top-level window carrying its _NET_WM_PID that writes to
// standard output "window ID" once mapped, then "press|release KEYSYM NANOSECONDS" for every key event the
// moment XNextEvent hands it over (CLOCK_MONOTONIC, the benchmark's steady clock). It answers _NET_WM_PING,
// as Qt and GTK applications do. Built as `resolve`, the name the companion looks for.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 120, 0, 0,
                                            WhitePixel(display, DefaultScreen(display)));
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(display, window, "resolve key stamp");
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSetWMProtocols(display, window, &ping, 1);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == ping) {
      const Window root = DefaultRootWindow(display);
      event.xclient.window = root;
      XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
      XFlush(display);
      continue;
    }
    if (event.type == MapNotify) {
      std::printf("window %lu\n", static_cast<unsigned long>(window));
    } else if (event.type == KeyPress || event.type == KeyRelease) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      std::printf("%s %s %lld\n", event.type == KeyPress ? "press" : "release", name != nullptr ? name : "?",
                  ns);
    }
    std::fflush(stdout);
  }
}
