#pragma once
// Pasteboard on the Qt clipboard (the desktop's CLIPBOARD selection). Call from the GUI thread, with a
// QGuiApplication alive.

#include "platform/pasteboard.hpp"

namespace quillmote {

class QtPasteboard final : public Pasteboard {
 public:
  void setText(const std::string& text) override;
};

}  // namespace quillmote
