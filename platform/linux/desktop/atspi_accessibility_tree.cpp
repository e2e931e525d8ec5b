// AT-SPI2 implementation of the accessibility tree; see atspi_accessibility_tree.hpp.
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"

#include <atspi/atspi.h>

#include <deque>
#include <mutex>
#include <utility>

#include "platform/linux/trust/atspi_status.hpp"

namespace quillmote {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

Ref<AtspiAccessible> share(AtspiAccessible* object) {
  return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object)));
}

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using Text = std::unique_ptr<gchar, Free>;

// Collects a call's GError and frees it whatever path the caller takes.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  [[nodiscard]] bool failed() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

void keepOnContext(AtspiAccessible* object);

// One element: an object of libatspi, or a child not fetched yet. A search stops at its first match, so the
// children after it are never asked for: with Qt each one is a call to the application.
class AtspiElement final : public AxElement {
 public:
  explicit AtspiElement(Ref<AtspiAccessible> object) : object_(std::move(object)) {}
  AtspiElement(AtspiAccessible* parent, gint index)
      : parent_(static_cast<AtspiAccessible*>(g_object_ref(parent))), index_(index) {}

  // The object, fetched on first use; null when it cannot be had (an unreadable element).
  [[nodiscard]] AtspiAccessible* get() const {
    if (parent_) {
      GError* error = nullptr;
      object_.reset(atspi_accessible_get_child_at_index(parent_.get(), index_, &error));
      keepOnContext(object_.get());
      if (error != nullptr) {
        g_clear_error(&error);
        object_.reset();
      }
      parent_.reset();
    }
    return object_.get();
  }

 private:
  mutable Ref<AtspiAccessible> object_;
  mutable Ref<AtspiAccessible> parent_;  // until fetched
  gint index_ = 0;
};

AtspiAccessible* unwrap(const AxElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(&element);
  return ours == nullptr ? nullptr : ours->get();
}

// libatspi aborts the process when it cannot reach the accessibility bus, so it is only started once that bus
// has answered; until then every look-up simply finds nothing (and asks the session bus again next time).
// Once started it keeps its one connection to that bus. Its D-Bus traffic is moved off the default main
// context, which the GUI thread's event loop runs, onto a private one that only the desktop thread, the
// caller of this tree, runs: otherwise the GUI thread would handle libatspi's incoming messages while the
// desktop thread is inside libatspi.
GMainContext* ourContext = nullptr;  // set once, under atspiContext's mutex, before any call is made

GMainContext* atspiContext() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (ourContext != nullptr) return ourContext;
  if (!atspi::busAddress()) return nullptr;
  const int status = atspi_init();  // 0: started, 1: already running, other: failed
  if (status != 0 && status != 1) return nullptr;
  GMainContext* context = g_main_context_new();
  atspi_set_main_context(context);
  ourContext = context;
  return context;
}

// libatspi opens a direct connection to an application that offers one (GTK does, Qt does not) and attaches
// it to the default main context, whatever atspi_set_main_context said. The GUI thread's event loop runs that
// context: it took the replies this thread was blocked waiting for, and calls ran into their time limit
// although the application had answered (a press then reported as failed had pressed the item). Moving the
// connection's watches to our context races with one thread's dispatch or the other's, and both races were
// seen to end the process. So the direct connection is not used: the application is asked over the
// accessibility bus, as a Qt application always is, and the direct connection is closed by the thread that
// runs the default context, between two of its dispatches.
gboolean closeDirectConnection(gpointer connection) {
  auto* direct = static_cast<DBusConnection*>(connection);
  dbus_connection_close(direct);
  dbus_connection_unref(direct);
  return G_SOURCE_REMOVE;
}

void keepOnContext(AtspiAccessible* object) {
  AtspiApplication* app = object == nullptr ? nullptr : ATSPI_OBJECT(object)->app;
  DBusConnection* const shared = atspi_get_a11y_bus();
  if (app == nullptr || app->bus == nullptr || shared == nullptr || app->bus == shared) return;
  DBusConnection* const direct = std::exchange(app->bus, dbus_connection_ref(shared));
  g_main_context_invoke(nullptr, closeDirectConnection, direct);
}

// Handles what arrived since the last look-up (cache updates, signals), so that nothing piles up unread.
void drainPending(GMainContext* context) {
  for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

// Children past these bounds are not looked at: a menu bar sits in the first levels of a window, and a frozen
// or huge tree must not hold the caller for long.
constexpr int menuBarDepth = 4;
constexpr int maxVisited = 256;

// The children of object, each fetched when first used.
std::vector<std::unique_ptr<AtspiElement>> childrenOf(AtspiAccessible* object) {
  std::vector<std::unique_ptr<AtspiElement>> children;
  ErrorSlot error;
  const gint count = atspi_accessible_get_child_count(object, error.out());
  keepOnContext(object);
  if (error.failed() || count <= 0) return children;
  children.reserve(static_cast<std::size_t>(count));
  for (gint i = 0; i < count; ++i) children.push_back(std::make_unique<AtspiElement>(object, i));
  return children;
}

}  // namespace

// What the last walk found: the application of pid and, once looked for, its menu bar. The menu bar is what
// a walk needs; while it answers with its role, it is the same object of the same application (a closed
// window's menu bar, or an application that quit, answers with an error).
struct AtspiAccessibilityTree::Found {
  pid_t pid = 0;
  Ref<AtspiAccessible> application;
  Ref<AtspiAccessible> menuBar;
};

AtspiAccessibilityTree::AtspiAccessibilityTree() = default;
AtspiAccessibilityTree::~AtspiAccessibilityTree() = default;

AxElementPtr AtspiAccessibilityTree::application(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return nullptr;
  GMainContext* context = atspiContext();
  if (context == nullptr) return nullptr;
  drainPending(context);
  const auto limit = static_cast<gint>(timeout.count());
  atspi_set_timeout(limit, limit);
  if (found_ && found_->pid == pid && found_->menuBar) {
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(found_->menuBar.get(), error.out());
    keepOnContext(found_->menuBar.get());
    if (!error.failed() && role == ATSPI_ROLE_MENU_BAR) {
      return std::make_unique<AtspiElement>(share(found_->application.get()));
    }
  }
  found_.reset();
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (auto& child : childrenOf(desktop.get())) {
    AtspiAccessible* object = child->get();
    if (object == nullptr) continue;
    ErrorSlot error;
    const guint owner = atspi_accessible_get_process_id(object, error.out());
    keepOnContext(object);
    if (!error.failed() && owner == static_cast<guint>(pid)) {
      found_ = std::make_unique<Found>(Found{pid, share(object), nullptr});
      return std::move(child);
    }
  }
  return nullptr;
}

AxElementPtr AtspiAccessibilityTree::menuBar(const AxElement& application) {
  AtspiAccessible* root = unwrap(application);
  if (root == nullptr) return nullptr;
  const bool remembered = found_ && found_->application.get() == root;
  if (remembered && found_->menuBar) {
    return std::make_unique<AtspiElement>(share(found_->menuBar.get()));
  }
  std::deque<std::pair<std::unique_ptr<AtspiElement>, int>> queue;
  for (auto& child : childrenOf(root)) queue.emplace_back(std::move(child), 1);
  for (int visited = 0; !queue.empty() && visited < maxVisited; ++visited) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    AtspiAccessible* object = element->get();
    if (object == nullptr) continue;
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    keepOnContext(object);
    if (!error.failed() && role == ATSPI_ROLE_MENU_BAR) {
      if (remembered) found_->menuBar = share(object);
      return std::move(element);
    }
    if (depth < menuBarDepth) {
      for (auto& child : childrenOf(object)) queue.emplace_back(std::move(child), depth + 1);
    }
  }
  return nullptr;
}

std::vector<AxElementPtr> AtspiAccessibilityTree::children(const AxElement& element) {
  std::vector<AxElementPtr> result;
  AtspiAccessible* object = unwrap(element);
  if (object == nullptr) return result;
  for (auto& child : childrenOf(object)) result.push_back(std::move(child));
  return result;
}

std::optional<std::string> AtspiAccessibilityTree::title(const AxElement& element) {
  AtspiAccessible* object = unwrap(element);
  if (object == nullptr) return std::nullopt;
  ErrorSlot error;
  const Text name(atspi_accessible_get_name(object, error.out()));
  keepOnContext(object);
  if (error.failed() || !name) return std::nullopt;
  return std::string(name.get());
}

bool AtspiAccessibilityTree::press(const AxElement& element) {
  AtspiAccessible* object = unwrap(element);
  if (object == nullptr) return false;
  const Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
  if (!action) return false;
  ErrorSlot error;
  const gint count = atspi_action_get_n_actions(action.get(), error.out());
  keepOnContext(object);
  if (error.failed() || count <= 0) return false;
  gint chosen = 0;
  // With one action there is nothing to choose: its name would cost a call to the application.
  for (gint i = 0; count > 1 && i < count; ++i) {
    const Text name(atspi_action_get_action_name(action.get(), i, error.out()));
    keepOnContext(object);
    if (error.failed() || !name) continue;
    const std::string_view text(name.get());
    if (text == "Press" || text == "click") {
      chosen = i;
      break;
    }
  }
  const gboolean done = atspi_action_do_action(action.get(), chosen, error.out());
  return !error.failed() && done != FALSE;
}

}  // namespace quillmote
