#pragma once
// One X display connection for the length of one operation, with X errors trapped while it is open so that a
// window vanishing mid-call never ends the process. Owned by one thread; open a new one for every operation.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

struct _XDisplay;

namespace quillmote::x11 {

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
  // the connection opened.
  [[nodiscard]] bool syncWithoutErrors();

  [[nodiscard]] unsigned long atom(const char* name);

 private:
  explicit Connection(_XDisplay* display);
  [[nodiscard]] std::optional<long> cardinalProperty(WindowId window, const char* name, unsigned long type);

  _XDisplay* display_;
};

}  // namespace quillmote::x11
