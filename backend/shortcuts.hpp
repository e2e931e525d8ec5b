#pragma once
// The fixed table of the thirteen actions carried out as one key press in Resolve.
// Immutable data; safe to read from any thread.

#include <cstdint>
#include <map>
#include <string>

namespace quillmote {

// A macOS virtual key code and the macOS modifier flags held with it (maskShift, maskCommand).
struct Shortcut {
  std::uint16_t keyCode;
  std::uint64_t flags;
};

using ShortcutTable = std::map<std::string, Shortcut, std::less<>>;

// A fresh copy of the table; the backend builds its own once when it is created.
[[nodiscard]] ShortcutTable makeShortcuts();

}  // namespace quillmote
