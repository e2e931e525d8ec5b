#pragma once
// Opens the desktop's settings pages. Call from the GUI thread.

namespace quillmote {

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  // Opens the desktop's accessibility settings where one is installed; otherwise does nothing.
  virtual void openAccessibilitySettings() = 0;
};

}  // namespace quillmote
