#pragma once
// The session's accessibility bus for the tests that take it away: its address (asking for it starts the
// bus), the root window's AT_SPI_BUS property, and the bus's processes killed as a crash would end them. Only
// the processes of this test's own session bus are touched.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "session_helpers.hpp"

namespace quillmote::testing {

// The output of a shell command, without its last line feed; nothing when it fails.
inline std::optional<std::string> commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[512];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// org.a11y.Bus.GetAddress, as the desktop's tools ask it (the launcher starts the bus for it).
inline std::optional<std::string> accessibilityBusAddress() {
  auto address = commandOutput(
      "dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress");
  if (address) address->erase(0, address->find_first_not_of(' '));
  return address;
}

// The root window's AT_SPI_BUS, read on a connection of its own.
inline std::optional<std::string> rootBusProperty() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> value;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False), 0,
                         4096, False, XA_STRING, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_STRING && format == 8) {
    value = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return value;
}

// Sets (or, with nothing, removes) the root window's AT_SPI_BUS.
inline void setRootBusProperty(const std::optional<std::string>& address) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Atom name = XInternAtom(display, "AT_SPI_BUS", False);
  if (address) {
    XChangeProperty(display, DefaultRootWindow(display), name, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address->data()),
                    static_cast<int>(address->size()));
  } else {
    XDeleteProperty(display, DefaultRootWindow(display), name);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

// The processes of this session's accessibility bus: the launcher, its bus daemon and the registry.
inline std::vector<pid_t> accessibilityBusProcesses() {
  const std::string mine = std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream commandFile(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(commandFile)),
                              std::istreambuf_iterator<char>());
    if (command.find("at-spi-bus-launcher") == std::string::npos &&
        command.find("at-spi2-registryd") == std::string::npos &&
        command.find("at-spi2/accessibility.conf") == std::string::npos) {
      continue;
    }
    std::ifstream environmentFile(entry.path() / "environ");
    std::string variable;
    bool ours = false;
    while (!ours && std::getline(environmentFile, variable, '\0')) ours = variable == mine;
    if (ours) found.push_back(std::stoi(name));
  }
  return found;
}

// Kills them all at once, as a crash of the stack would, and waits until they are gone.
inline void killAccessibilityBus() {
  const std::vector<pid_t> processes = accessibilityBusProcesses();
  ASSERT_FALSE(processes.empty()) << "no accessibility bus runs in this session";
  for (const pid_t pid : processes) kill(pid, SIGKILL);
  // Gone, or a zombie nobody has reaped yet (whose executable can no longer be read).
  const auto gone = [](pid_t pid) {
    std::error_code error;
    (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return kill(pid, 0) != 0 || error;
  };
  ASSERT_TRUE(waitUntil([&] { return std::all_of(processes.begin(), processes.end(), gone); }))
      << "the accessibility bus did not go";
}

}  // namespace quillmote::testing
