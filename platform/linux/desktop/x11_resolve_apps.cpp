// Resolve through /proc and X11; see x11_resolve_apps.hpp.
#include "platform/linux/desktop/x11_resolve_apps.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/proc/proc_process.hpp"

namespace quillmote {
namespace {

constexpr std::string_view resolveExecutable = "resolve";

std::optional<pid_t> pidFromName(const std::string& name) {
  pid_t pid = 0;
  const auto* end = name.data() + name.size();
  const auto [at, error] = std::from_chars(name.data(), end, pid);
  if (error != std::errc{} || at != end || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the process in processDir is a Resolve of this user. Another user logged in on the same machine may
// run a Resolve of their own; ours is the one to drive.
bool isOwnResolve(const std::filesystem::path& processDir, uid_t self) {
  return proc::executableName(processDir) == resolveExecutable && proc::realUid(processDir) == self;
}

}  // namespace

X11ResolveApps::X11ResolveApps(std::filesystem::path procRoot, std::shared_ptr<x11::KeptConnection> display)
    : procRoot_(std::move(procRoot)), display_(std::move(display)) {}

std::optional<ResolveApp> X11ResolveApps::first() {
  const uid_t self = ::getuid();
  // A Resolve that quit shows at once: its folder is gone, or holds another program under a reused id.
  if (last_ && isOwnResolve(procRoot_ / std::to_string(*last_), self)) return ResolveApp{*last_};
  last_.reset();
  std::error_code error;
  for (std::filesystem::directory_iterator it(procRoot_, error), end; !error && it != end;
       it.increment(error)) {
    const auto pid = pidFromName(it->path().filename().string());
    if (!pid || (last_ && *pid >= *last_)) continue;
    if (isOwnResolve(it->path(), self)) last_ = pid;
  }
  if (!last_) return std::nullopt;
  return ResolveApp{*last_};
}

void X11ResolveApps::prepareDesktop() {
  display_->prepare();
}

bool X11ResolveApps::isActive(const ResolveApp& app) {
  x11::Connection* const connection = display_->get();
  if (connection == nullptr) return false;
  const auto focused =
      connection->managerOffersActiveWindow() ? connection->activeWindow() : connection->focusWindow();
  if (!focused || !connection->belongsTo(*focused, app.pid)) {
    (void)display_->takeInFront(app.pid);  // nothing in front to note
    return false;
  }
  display_->noteInFront(app.pid, *focused);
  return true;
}

void X11ResolveApps::activate(const ResolveApp& app) {
  x11::Connection* const connection = display_->get();
  if (connection == nullptr) return;
  const bool managed = connection->managerOffersActiveWindow();
  // A window manager also lists minimised windows, which its activation brings back.
  auto windows = managed ? connection->managedWindowsOf(app.pid) : std::vector<x11::WindowId>{};
  if (windows.empty()) windows = connection->windowsOf(app.pid);
  if (windows.empty()) return;
  const x11::WindowId target = windows.back();  // the topmost
  Display* display = connection->display();
  if (managed) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = connection->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a tool acting for the user, as a pager does
    event.xclient.data.l[1] = static_cast<long>(connection->serverTime());
    event.xclient.data.l[2] = 0;
    XSendEvent(display, connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(display, target);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
  }
  // activate() answers nothing: a trapped error (the window went after the look-up) only means that nothing
  // became active, which isActive() then shows, so the answer is deliberately dropped. The sync still
  // matters: it hands the request to the server now and clears the error count for the next call on this
  // connection.
  (void)connection->syncWithoutErrors();
}

}  // namespace quillmote
