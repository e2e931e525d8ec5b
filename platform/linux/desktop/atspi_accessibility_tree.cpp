// The AT-SPI2 protocol over a connection of our own to the accessibility bus; see
// atspi_accessibility_tree.hpp.
//
// libatspi is not used: it keeps one connection for the life of the process, and once the bus went away and
// came back (at-spi-bus-launcher crashed, the session's accessibility stack was reset) it went on calling
// the dead bus, walked the desktop it had kept (which ended the process), and after a restart of the bus
// mistook the new bus's applications for the old ones of the same bus names. It also attaches connections
// to GLib's default main context, which the GUI thread runs. Here each look-up checks the one connection
// first and, once its bus has closed, drops everything found on it and connects to the bus that answers now.
// Every call is a blocking D-Bus call bounded by the caller's timeout; nothing runs between calls.
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus/accessibility_switch.hpp"
#include "platform/linux/dbus/dbus_bus.hpp"
#include "platform/linux/desktop/x11_connection.hpp"

namespace quillmote {
namespace {

constexpr const char* registry = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* actionInterface = "org.a11y.atspi.Action";

// Long enough for the bus to start the registry on a fresh bus.
constexpr std::chrono::milliseconds connectLimit{1500};

// An object on the bus: the application's bus name and the object's path.
struct Reference {
  std::string bus;
  std::string path;
  bool operator==(const Reference&) const = default;
};

class AtspiElement final : public AxElement {
 public:
  explicit AtspiElement(Reference reference) : reference_(std::move(reference)) {}
  [[nodiscard]] const Reference& reference() const { return reference_; }

 private:
  Reference reference_;
};

const Reference* unwrap(const AxElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(&element);
  return ours == nullptr ? nullptr : &ours->reference();
}

// Reads one (so) struct at the iterator; nothing for another shape or a null reference.
std::optional<Reference> readReference(DBusMessageIter* iterator) {
  if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(iterator, &fields);
  const char* bus = nullptr;
  const char* path = nullptr;
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  dbus_message_iter_get_basic(&fields, static_cast<void*>(&bus));
  if (dbus_message_iter_next(&fields) == FALSE ||
      dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  dbus_message_iter_get_basic(&fields, static_cast<void*>(&path));
  if (bus == nullptr || path == nullptr || *bus == '\0' || std::string_view(path) == nullPath)
    return std::nullopt;
  return Reference{bus, path};
}

// The a(so) of a GetChildren reply; nothing for an error reply or one of another shape.
std::optional<std::vector<Reference>> readReferences(const dbus::Message& reply) {
  DBusMessageIter body;
  if (!reply || dbus_message_iter_init(reply.get(), &body) == FALSE ||
      dbus_message_iter_get_arg_type(&body) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  std::vector<Reference> references;
  DBusMessageIter items;
  dbus_message_iter_recurse(&body, &items);
  while (dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
    if (auto reference = readReference(&items)) references.push_back(std::move(*reference));
    dbus_message_iter_next(&items);
  }
  return references;
}

// The reply's first value of this basic type, directly or inside a variant (a property's Get).
template <class Value>
std::optional<Value> readBasic(const dbus::Message& reply, int type) {
  DBusMessageIter body;
  if (!reply || dbus_message_iter_init(reply.get(), &body) == FALSE) return std::nullopt;
  DBusMessageIter inner;
  DBusMessageIter* value = &body;
  if (dbus_message_iter_get_arg_type(&body) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&body, &inner);
    value = &inner;
  }
  if (dbus_message_iter_get_arg_type(value) != type) return std::nullopt;
  Value basic{};
  dbus_message_iter_get_basic(value, static_cast<void*>(&basic));
  return basic;
}

// A call with no arguments, or with one 32-bit integer.
dbus::Message call(const Reference& object, const char* interface, const char* method,
                   std::optional<dbus_int32_t> argument = std::nullopt) {
  dbus::Message message = dbus::methodCall(object.bus.c_str(), object.path.c_str(), interface, method);
  if (message && argument) {
    const dbus_int32_t value = *argument;
    if (dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID) == FALSE) {
      return nullptr;
    }
  }
  return message;
}

// An application joins the bus a moment after it starts (Qt: while its QApplication is made, well before
// Resolve shows a window); until then its absence says nothing.
constexpr std::chrono::seconds joinTime{5};

// How long the process has run, from its start time in /proc (clock ticks since boot) and the time since
// boot; nothing when either cannot be read.
std::optional<std::chrono::duration<double>> runningFor(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name, field 2, is in parentheses and may hold anything: count the fields after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number < 22 && fields >> field; ++number) {
  }
  unsigned long long startTicks = 0;
  double uptime = 0;
  std::ifstream uptimeFile("/proc/uptime");
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!(fields >> startTicks) || !(uptimeFile >> uptime) || ticksPerSecond <= 0) return std::nullopt;
  return std::chrono::duration<double>(uptime -
                                       static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond));
}

// Children past these bounds are not looked at: a menu bar sits in the first levels of a window, and a frozen
// or huge tree must not hold the caller for long.
constexpr int menuBarDepth = 4;
constexpr int maxVisited = 256;

}  // namespace

// What the last walk found: the application of pid and, once looked for, its menu bar. The menu bar is what
// a walk needs; while it answers with its role, it is the same object of the same application (a closed
// window's menu bar, or an application that quit, answers with an error).
struct AtspiAccessibilityTree::Found {
  pid_t pid = 0;
  Reference application;
  std::optional<Reference> menuBar;
};

AtspiAccessibilityTree::AtspiAccessibilityTree(std::shared_ptr<x11::KeptConnection> display)
    : display_(std::move(display)) {}
AtspiAccessibilityTree::~AtspiAccessibilityTree() = default;

// The connection and the time limit every call of one look-up has.
struct AtspiAccessibilityTree::Caller {
  dbus::BusConnection* bus;
  std::chrono::milliseconds timeout;

  [[nodiscard]] dbus::Message ask(const dbus::Message& request) const {
    return bus != nullptr ? bus->call(request, timeout) : nullptr;
  }
  [[nodiscard]] std::optional<std::uint32_t> role(const Reference& object) const {
    return readBasic<std::uint32_t>(ask(call(object, accessibleInterface, "GetRole")), DBUS_TYPE_UINT32);
  }
  // Every child in one call; nothing when they cannot be read.
  [[nodiscard]] std::optional<std::vector<AxElementPtr>> childrenOf(const Reference& object) const {
    auto references = readReferences(ask(call(object, accessibleInterface, "GetChildren")));
    if (!references) return std::nullopt;
    std::vector<AxElementPtr> children;
    children.reserve(references->size());
    for (auto& child : *references) children.push_back(std::make_unique<AtspiElement>(std::move(child)));
    return children;
  }
  // A string reply, or a string property's value; the reply is kept while the text is copied.
  [[nodiscard]] std::optional<std::string> text(const dbus::Message& request) const {
    const dbus::Message reply = ask(request);
    const auto value = readBasic<const char*>(reply, DBUS_TYPE_STRING);
    if (!value || *value == nullptr) return std::nullopt;
    return std::string(*value);
  }
};

AtspiAccessibilityTree::Caller AtspiAccessibilityTree::caller() const {
  return Caller{bus_.get(), timeout_};
}

bool AtspiAccessibilityTree::connect() {
  if (bus_ && bus_->stillConnected()) return true;
  bus_.reset();
  found_.reset();  // objects of a bus that is gone
  // A Qt 5 application started from now on should find this bus too.
  if (display_) display_->prepare();
  const std::optional<std::string> address = switch_.busAddress();
  if (!address) return false;
  bus_ = dbus::BusConnection::open(*address, connectLimit);
  return bus_ != nullptr;
}

AxElementPtr AtspiAccessibilityTree::find(pid_t pid, std::chrono::milliseconds timeout, bool* reached) {
  if (reached != nullptr) *reached = false;
  if (pid <= 0 || !connect()) return nullptr;
  timeout_ = timeout;
  if (found_ && found_->pid == pid) {
    const Found& last = *found_;
    if (last.menuBar && caller().role(*last.menuBar) == ATSPI_ROLE_MENU_BAR) {
      if (reached != nullptr) *reached = true;
      return std::make_unique<AtspiElement>(last.application);
    }
  }
  found_.reset();
  const Reference desktop{registry, rootPath};
  const Caller caller = this->caller();
  const auto applications = caller.childrenOf(desktop);
  if (!applications) return nullptr;
  if (reached != nullptr) *reached = true;
  for (const auto& application : *applications) {
    const Reference& reference = *unwrap(*application);
    dbus::Message question = dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                              "GetConnectionUnixProcessID");
    const char* name = reference.bus.c_str();
    if (!question ||
        dbus_message_append_args(question.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) == FALSE) {
      continue;
    }
    const auto owner = readBasic<std::uint32_t>(caller.ask(question), DBUS_TYPE_UINT32);
    if (owner && *owner == static_cast<std::uint32_t>(pid)) {
      found_ = std::make_unique<Found>(Found{pid, reference, std::nullopt});
      return std::make_unique<AtspiElement>(reference);
    }
  }
  return nullptr;
}

AxElementPtr AtspiAccessibilityTree::application(pid_t pid, std::chrono::milliseconds timeout) {
  return find(pid, timeout, nullptr);
}

BusPresence AtspiAccessibilityTree::presence(pid_t pid, std::chrono::milliseconds timeout) {
  bool reached = false;
  if (find(pid, timeout, &reached)) return BusPresence::present;
  if (!reached) return BusPresence::unreachable;
  const auto age = runningFor(pid);
  return age && *age < joinTime ? BusPresence::joining : BusPresence::absent;
}

AxElementPtr AtspiAccessibilityTree::menuBar(const AxElement& application) {
  const Reference* root = unwrap(application);
  if (root == nullptr) return nullptr;
  const bool remembered = found_ && found_->application == *root;
  if (remembered) {
    const Found& last = *found_;
    if (last.menuBar) return std::make_unique<AtspiElement>(*last.menuBar);
  }
  const Caller caller = this->caller();
  std::deque<std::pair<AxElementPtr, int>> queue;
  for (auto& child : caller.childrenOf(*root).value_or(std::vector<AxElementPtr>{})) {
    queue.emplace_back(std::move(child), 1);
  }
  for (int visited = 0; !queue.empty() && visited < maxVisited; ++visited) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    const Reference& reference = *unwrap(*element);
    if (caller.role(reference) == ATSPI_ROLE_MENU_BAR) {
      if (remembered) found_->menuBar = reference;
      return std::move(element);
    }
    if (depth < menuBarDepth) {
      for (auto& child : caller.childrenOf(reference).value_or(std::vector<AxElementPtr>{})) {
        queue.emplace_back(std::move(child), depth + 1);
      }
    }
  }
  return nullptr;
}

std::vector<AxElementPtr> AtspiAccessibilityTree::children(const AxElement& element) {
  const Reference* reference = unwrap(element);
  if (reference == nullptr) return {};
  return caller().childrenOf(*reference).value_or(std::vector<AxElementPtr>{});
}

std::optional<std::string> AtspiAccessibilityTree::title(const AxElement& element) {
  const Reference* reference = unwrap(element);
  if (reference == nullptr) return std::nullopt;
  return caller().text(
      dbus::propertyGet(reference->bus.c_str(), reference->path.c_str(), accessibleInterface, "Name"));
}

bool AtspiAccessibilityTree::press(const AxElement& element) {
  const Reference* reference = unwrap(element);
  if (reference == nullptr) return false;
  const Caller caller = this->caller();
  const auto count =
      readBasic<dbus_int32_t>(caller.ask(dbus::propertyGet(reference->bus.c_str(), reference->path.c_str(),
                                                           actionInterface, "NActions")),
                              DBUS_TYPE_INT32);
  if (!count || *count <= 0) return false;
  dbus_int32_t chosen = 0;
  // With one action there is nothing to choose: its name would cost a call to the application.
  for (dbus_int32_t i = 0; *count > 1 && i < *count; ++i) {
    const std::optional<std::string> name = caller.text(call(*reference, actionInterface, "GetName", i));
    if (name == "Press" || name == "click") {
      chosen = i;
      break;
    }
  }
  const auto done = readBasic<dbus_bool_t>(caller.ask(call(*reference, actionInterface, "DoAction", chosen)),
                                           DBUS_TYPE_BOOLEAN);
  return done && *done != FALSE;
}

}  // namespace quillmote
