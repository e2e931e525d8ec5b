#pragma once
// The application: picks the launch mode from the whole argument list before any window exists, then owns
// the platform, the runtime, the one Companion (made on first use by the window) and the window for the life
// of the process. Construct and run on the main thread only.

#include <memory>
#include <string>
#include <thread>
#include <vector>

class QApplication;
class QMainWindow;

namespace quillmote {

class Companion;
class CompanionControlsOf;
class Pasteboard;
class Runtime;
class WindowBridge;
struct Platform;

class QuillmoteCompanion {
 public:
  enum class LaunchMode {
    window,      // the normal window
    hidCheck,    // print the HID check's line and exit 0, no window and no controller
    rippleTest,  // the window, and the virtual Ripple test beside it; exit 0 when the test returns
  };

  // Whole, case-sensitive matches anywhere in the list (program path included); the Ripple test wins.
  [[nodiscard]] static LaunchMode launchMode(const std::vector<std::string>& arguments);

  // Decides the launch mode; in the HID-check mode prints the check's line and ends the process here.
  QuillmoteCompanion(int& argc, char** argv);
  ~QuillmoteCompanion();
  QuillmoteCompanion(const QuillmoteCompanion&) = delete;
  QuillmoteCompanion& operator=(const QuillmoteCompanion&) = delete;

  // Shows the window and runs the event loop; returns the process's exit status.
  [[nodiscard]] int exec();

  // The process's one controller, created on the first call and kept from then on.
  [[nodiscard]] Companion& companion();

 private:
  void startRippleTest();

  LaunchMode mode_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Companion> companion_;
  std::unique_ptr<CompanionControlsOf> controls_;  // the window's view of companion_
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<QMainWindow> window_;
  std::jthread rippleTest_;  // asked to stop when the window closes first
};

}  // namespace quillmote
