#pragma once
// Posts one key press and release straight to Resolve's X11 window (XSendEvent), so that the key cannot land
// in another application even when the focus moves meanwhile. Keeps nothing between calls: safe on any
// thread.

#include "platform/key_poster.hpp"

namespace quillmote {

class X11KeyPoster final : public KeyPoster {
 public:
  // Addresses the focused window when it is inside Resolve's window, otherwise Resolve's topmost window.
  // couldNotCreate, with nothing sent, when the key has no X key, no display is reachable or Resolve has no
  // window.
  [[nodiscard]] KeyPostOutcome post(const ResolveApp& app, std::uint16_t keyCode,
                                    std::uint64_t flags) override;
};

}  // namespace quillmote
