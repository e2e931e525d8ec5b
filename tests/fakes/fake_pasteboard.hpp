#pragma once
// A clipboard held in memory: what was set last, and how often. Call from one thread (the GUI thread).

#include <optional>
#include <string>

#include "platform/pasteboard.hpp"

namespace quillmote {

class FakePasteboard final : public Pasteboard {
 public:
  // Nothing until the first setText.
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }
  [[nodiscard]] int sets() const { return sets_; }

  void setText(const std::string& text) override {
    ++sets_;
    text_ = text;
  }

 private:
  std::optional<std::string> text_;
  int sets_ = 0;
};

}  // namespace quillmote
