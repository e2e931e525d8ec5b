// Resolve through /proc and X11; see x11_resolve_apps.hpp.
#include "platform/linux/desktop/x11_resolve_apps.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/desktop/x11_connection.hpp"
#include "wire/system_call_error.hpp"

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

std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The whole of a small file, or nothing of it when it cannot be read (the process has ended, say).
std::string readFile(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The real user id of the process: the first number of the Uid: line of its status file (real, effective,
// saved, file system). Nothing when the file or the line cannot be read.
std::optional<uid_t> realUid(const std::filesystem::path& processDir) {
  const std::string status = readFile(processDir / "status");
  constexpr std::string_view label = "\nUid:";
  const std::size_t at = status.find(label);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = status.data() + at + label.size();
  const char* end = status.data() + status.size();
  while (begin != end && (*begin == '\t' || *begin == ' ')) ++begin;
  uid_t uid = 0;
  const auto [stop, error] = std::from_chars(begin, end, uid);
  if (error != std::errc{} || stop == end || (*stop != '\t' && *stop != ' ' && *stop != '\n')) {
    return std::nullopt;
  }
  return uid;
}

// The file name of the process's executable. The exe link is only readable for our own processes (or as
// root); otherwise argv[0], and for a process without one (a kernel thread) its command name.
std::string executableName(const std::filesystem::path& processDir) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(processDir / "exe", error);
  if (!error) {
    std::string path = target.string();
    // A binary replaced on disk while running (an update) still is that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return baseName(path);
  }
  const std::string commandLine = readFile(processDir / "cmdline");
  const std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
  if (!argv0.empty()) return baseName(argv0);
  std::string command = readFile(processDir / "comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

// Whether the process in processDir is a Resolve of this user. Another user logged in on the same machine may
// run a Resolve of their own; ours is the one to drive.
bool isOwnResolve(const std::filesystem::path& processDir, uid_t self) {
  return executableName(processDir) == resolveExecutable && realUid(processDir) == self;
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
