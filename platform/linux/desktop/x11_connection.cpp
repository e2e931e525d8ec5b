// X display connection with trapped errors; see x11_connection.hpp.
#include "platform/linux/desktop/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "platform/linux/desktop/x11_keyboard.hpp"

namespace quillmote::x11 {
namespace {

// Errors land in the thread that reads the connection the failing call was made on, and a connection is
// owned by one thread, so a per-thread count tells each operation about its own errors even while several
// threads have connections of their own.
thread_local unsigned long trappedErrors = 0;

int countError(Display*, XErrorEvent*) {
  ++trappedErrors;
  return 0;
}

// Xlib's own handler for a lost server ends the process; returning instead lets Xlib go on to the
// connection's exit handler (Connection's), after which every call on that connection just fails.
int ignoreLostServer(Display*) {
  return 0;
}

// Both handlers are process-wide: the first open connection installs the traps and the last one to close puts
// the previous handlers back.
std::mutex trapMutex;
int openConnections = 0;
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIoHandler = nullptr;

void enterTrap() {
  std::lock_guard lock(trapMutex);
  if (openConnections++ == 0) {
    previousHandler = XSetErrorHandler(countError);
    previousIoHandler = XSetIOErrorHandler(ignoreLostServer);
  }
}

void leaveTrap() {
  std::lock_guard lock(trapMutex);
  if (--openConnections == 0) {
    XSetErrorHandler(previousHandler);
    XSetIOErrorHandler(previousIoHandler);
  }
}

// Client windows sit directly below the root without a window manager and one or two frames below it with
// one.
constexpr int maxFrameDepth = 3;

// The items of a window's property of 32-bit format, of this type and at most most of them (Xlib hands them
// out as longs); none when the window has no such property or it is of another type or format.
std::vector<unsigned long> property32(Display* display, Window window, Atom name, Atom type, long most) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, name, 0, most, False, type, &actualType, &format,
                                        &count, &after, &data);
  std::vector<unsigned long> items;
  if (status == Success && data != nullptr && actualType == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

}  // namespace

std::unique_ptr<Connection> Connection::open() {
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  enterTrap();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    leaveTrap();
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), errorsSeen_(trappedErrors) {
  // Without this, losing the server mid-call (the session ending) would end the whole process.
  XSetIOErrorExitHandler(
      display_, [](Display*, void* self) { static_cast<Connection*>(self)->lost_ = true; }, this);
}

void Connection::refresh() {
  // Reading what came without waiting is what lets Xlib notice a server that has gone. Of the events, only
  // a changed keyboard map or layout matters (every client gets it): a key looked up in a stale map would
  // be the wrong key or none.
  if (!lost_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    while (!lost_ && XQLength(display_) > 0) {
      XNextEvent(display_, &event);
      take(event);
    }
  }
  errorsSeen_ = trappedErrors;
}

void Connection::take(const XEvent& event) {
  if (event.type == MappingNotify) {
    XMappingEvent copy = event.xmapping;
    XRefreshKeyboardMapping(&copy);  // Xlib's own core copy, for the look-up without XKB
  }
  if (keyboard_) keyboard_->note(event);
}

Keyboard& Connection::keyboard() {
  if (!keyboard_) keyboard_ = std::make_unique<Keyboard>(display_);
  return *keyboard_;
}

bool Connection::awaitEvent(const std::function<bool(const XEvent&)>& wanted,
                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  XEvent event;
  for (;;) {
    while (!lost_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
      XNextEvent(display_, &event);
      take(event);
      if (wanted(event)) return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (lost_ || left.count() <= 0) return false;
    pollfd readable{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
    (void)poll(&readable, 1, static_cast<int>(left.count()));
  }
}

Connection* KeptConnection::get() {
  if (connection_) connection_->refresh();
  if (!connection_ || connection_->lost()) {
    inFront_.reset();  // a window of the server that went
    connection_.reset();
    connection_ = Connection::open();
    ++opens_;
    if (connection_ && opened_) opened_(*connection_);
  }
  return connection_.get();
}

void KeptConnection::prepare() {
  const unsigned long opensBefore = opens_;
  Connection* const connection = get();
  if (opens_ == opensBefore && connection != nullptr && opened_) opened_(*connection);
}

Connection::~Connection() {
  keyboard_.reset();
  XCloseDisplay(display_);
  leaveTrap();
}

WindowId Connection::root() const {
  return DefaultRootWindow(display_);
}

unsigned long Connection::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

std::optional<long> Connection::cardinalProperty(WindowId window, const char* name, unsigned long type) {
  const std::vector<unsigned long> items = property32(display_, window, atom(name), type, 1);
  if (items.size() != 1) return std::nullopt;
  return static_cast<long>(items.front());
}

std::vector<WindowId> Connection::windowsOf(pid_t pid) {
  std::vector<WindowId> found;
  auto visit = [&](auto& self, WindowId parent, int depth) -> void {
    Window rootReturn = 0;
    Window parentReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, parent, &rootReturn, &parentReturn, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      const auto owner = cardinalProperty(children[i], "_NET_WM_PID", XA_CARDINAL);
      if (owner) {
        if (*owner == pid) found.push_back(children[i]);
      } else if (depth + 1 < maxFrameDepth) {
        self(self, children[i], depth + 1);
      }
    }
    if (children != nullptr) XFree(children);
  };
  visit(visit, root(), 0);
  return found;
}

std::vector<WindowId> Connection::managedWindowsOf(pid_t pid) {
  std::vector<WindowId> clients =
      property32(display_, root(), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 65536);
  std::erase_if(clients,
                [&](WindowId window) { return cardinalProperty(window, "_NET_WM_PID", XA_CARDINAL) != pid; });
  return clients;
}

bool Connection::belongsTo(WindowId window, pid_t pid) {
  const WindowId rootWindow = root();
  for (int steps = 0; window != 0 && window != rootWindow && steps < 64; ++steps) {
    if (const auto owner = cardinalProperty(window, "_NET_WM_PID", XA_CARDINAL)) return *owner == pid;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return false;
}

std::optional<WindowId> Connection::focusWindow() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (lost_ || focus == None || focus == PointerRoot) return std::nullopt;
  return focus;
}

bool Connection::managerOffersActiveWindow() {
  const std::vector<unsigned long> atoms =
      property32(display_, root(), atom("_NET_SUPPORTED"), XA_ATOM, 4096);
  return !atoms.empty() && std::find(atoms.begin(), atoms.end(), atom("_NET_ACTIVE_WINDOW")) != atoms.end();
}

std::optional<WindowId> Connection::activeWindow() {
  const auto value = cardinalProperty(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<WindowId>(*value);
}

bool Connection::syncWithoutErrors() {
  if (!lost_) XSync(display_, False);
  const bool clean = trappedErrors == errorsSeen_ && !lost_;
  errorsSeen_ = trappedErrors;
  return clean;
}

unsigned long Connection::serverTime() {
  if (lost_) return CurrentTime;
  if (timeWindow_ == 0) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    timeWindow_ = XCreateWindow(display_, root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                                &attributes);
  }
  XChangeProperty(display_, timeWindow_, atom("_QUILLMOTE_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
  XSync(display_, False);  // the event comes before the sync's reply
  Time time = CurrentTime;
  XEvent event;
  while (!lost_ && XCheckTypedWindowEvent(display_, timeWindow_, PropertyNotify, &event)) {
    time = event.xproperty.time;
  }
  return time;
}

}  // namespace quillmote::x11
