#pragma once
// The desktop clipboard. Call from the GUI thread.

#include <string>

namespace quillmote {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Replaces the clipboard's content with this plain text.
  virtual void setText(const std::string& text) = 0;
};

}  // namespace quillmote
