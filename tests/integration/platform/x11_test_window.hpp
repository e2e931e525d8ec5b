#pragma once
// A window of the test process itself ("another application") that can take the keyboard focus away from the
// fixture. Owns its own display connection; use from the test's thread.

#include <sys/types.h>

#include <memory>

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

// Asks the window manager to minimise every visible window of process pid.
void minimiseWindowsOf(pid_t pid);

// Whether the window manager reports window as minimised (WM_STATE IconicState).
[[nodiscard]] bool isMinimised(unsigned long window);

}  // namespace quillmote::testing
