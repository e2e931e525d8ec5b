#pragma once
// A window of the test process itself ("another application") that can take the keyboard focus away from the
// fixture. Owns its own display connection; use from the test's thread.

#include <sys/types.h>

#include <memory>
#include <vector>

struct _XDisplay;

namespace quillmote::testing {

class TestWindow {
 public:
  TestWindow();
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Takes the focus: through the window manager where one runs, otherwise directly.
  void focus();
  [[nodiscard]] bool hasFocus();

 private:
  _XDisplay* display_;
  unsigned long window_;
};

// Takes a keysym off the server's keyboard map while it lives (as on a keyboard without that key) and puts it
// back afterwards.
class KeysymRemoved {
 public:
  explicit KeysymRemoved(unsigned long keysym);
  ~KeysymRemoved();
  KeysymRemoved(const KeysymRemoved&) = delete;
  KeysymRemoved& operator=(const KeysymRemoved&) = delete;

 private:
  _XDisplay* display_;
  int keycode_ = 0;
  int perKeycode_ = 0;
  std::vector<unsigned long> saved_;
};

// Asks the window manager to minimise every visible window of process pid.
void minimiseWindowsOf(pid_t pid);

// Whether the window manager reports window as minimised (WM_STATE IconicState).
[[nodiscard]] bool isMinimised(unsigned long window);

// Makes group (0 the first) the keyboard's active layout group, as a layout switch does.
void lockKeyboardGroup(unsigned group);

// Binds keysym to every keycode that has no symbol (through the core protocol, as xmodmap would).
void bindEveryEmptyKeycode(unsigned long keysym);

}  // namespace quillmote::testing
