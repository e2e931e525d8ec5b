#pragma once
// One X display connection, with X errors trapped while it is open so that a window vanishing mid-call never
// ends the process, and a server that goes away only fails the calls on it. Owned by one thread.
// KeptConnection keeps one between calls and opens a new one once the server it spoke to has gone.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace quillmote::x11 {

class Keyboard;

using WindowId = unsigned long;  // an X resource id

class Connection {
 public:
  // Null when no X display can be reached.
  [[nodiscard]] static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] _XDisplay* display() const { return display_; }
  [[nodiscard]] WindowId root() const;

  // The viewable top-level client windows whose _NET_WM_PID is pid, bottom to top in stacking order.
  [[nodiscard]] std::vector<WindowId> windowsOf(pid_t pid);

  // The windows a window manager lists as its clients (_NET_CLIENT_LIST_STACKING, minimised ones included)
  // whose _NET_WM_PID is pid, bottom to top; empty without a window manager.
  [[nodiscard]] std::vector<WindowId> managedWindowsOf(pid_t pid);

  // Whether window or one of its ancestors carries pid in _NET_WM_PID.
  [[nodiscard]] bool belongsTo(WindowId window, pid_t pid);

  // The window holding the keyboard focus; nothing for None, PointerRoot or a failed call.
  [[nodiscard]] std::optional<WindowId> focusWindow();

  // Whether a window manager runs that lists _NET_ACTIVE_WINDOW in the root's _NET_SUPPORTED.
  [[nodiscard]] bool managerOffersActiveWindow();

  // The root's _NET_ACTIVE_WINDOW; nothing when unset or zero.
  [[nodiscard]] std::optional<WindowId> activeWindow();

  // Waits until the server has handled every request sent so far; false when any X error was trapped since
  // the last sync (or since the connection was opened or handed out by KeptConnection), or the server is
  // gone.
  [[nodiscard]] bool syncWithoutErrors();

  // Whether the server has gone (or closed this connection); every call on it then fails.
  [[nodiscard]] bool lost() const { return lost_; }

  // Reads what the server sent without waiting, so that a server gone while the connection sat idle shows in
  // lost(), drops any events that came, and starts counting errors afresh for the next operation.
  void refresh();

  // The keyboard map, kept current from the events this connection reads (made on first use).
  [[nodiscard]] Keyboard& keyboard();

  // Reads events until wanted says yes to one (true) or limit has passed, or the server is gone (false).
  // Every event read also goes to the keyboard map.
  [[nodiscard]] bool awaitEvent(const std::function<bool(const _XEvent&)>& wanted,
                                std::chrono::milliseconds limit);

  [[nodiscard]] unsigned long atom(const char* name);

  // The server's current time, as a request that asks for a timestamp must carry (a window manager treats
  // an activation at time 0 as a buggy client's): from the change that an empty append to a property of a
  // window of our own reports. CurrentTime (0) when the server sends none. One round trip.
  [[nodiscard]] unsigned long serverTime();

 private:
  explicit Connection(_XDisplay* display);
  [[nodiscard]] std::optional<long> cardinalProperty(WindowId window, const char* name, unsigned long type);

  void take(const _XEvent& event);

  _XDisplay* display_;
  std::unique_ptr<Keyboard> keyboard_;
  bool lost_ = false;
  unsigned long errorsSeen_ = 0;  // of this thread's trapped errors, those already reported
  WindowId timeWindow_ = 0;       // made on the first serverTime(), unmapped; goes with the connection
};

// The one X connection of the thread that drives Resolve, kept from call to call. Owned by one thread.
class KeptConnection {
 public:
  // What is done on every connection as it is opened, before its first operation (publishing the
  // accessibility bus's address on its display); nothing when not given.
  using OpenedWork = std::function<void(Connection&)>;
  explicit KeptConnection(OpenedWork opened = {}) : opened_(std::move(opened)) {}

  // The connection for one operation: the kept one, or a new one when there was none or its server has gone;
  // null when no X display can be reached now.
  [[nodiscard]] Connection* get();

  // Opens the connection if there is none, and does the opened work on it now either way (the companion
  // started, or the accessibility switch was turned on).
  void prepare();

  // Resolve's window that the last look found in front, kept for the key that follows it: the key poster then
  // needs no look of its own (two round trips fewer). Taken once, and only for the same process.
  void noteInFront(pid_t pid, WindowId window) { inFront_ = InFront{pid, window}; }
  [[nodiscard]] std::optional<WindowId> takeInFront(pid_t pid) {
    const auto noted = std::exchange(inFront_, std::nullopt);
    if (noted && noted->pid == pid) return noted->window;
    return std::nullopt;
  }

 private:
  struct InFront {
    pid_t pid;
    WindowId window;
  };
  OpenedWork opened_;
  unsigned long opens_ = 0;  // connections opened, so that prepare() does the opened work once
  std::unique_ptr<Connection> connection_;
  std::optional<InFront> inFront_;
};

}  // namespace quillmote::x11
